// Starts `VocoraMCP serve` over stdio with the official MCP TypeScript client.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

// server: path of the VocoraMCP program; environment: the variables the server gets.
export async function connect(server, environment) {
  const transport = new StdioClientTransport({
    command: server,
    args: ["serve"],
    env: environment,
    stderr: "pipe",
  });
  const client = new Client({ name: "vocora-checks", version: "1.0.0" });
  await client.connect(transport);
  return client;
}
