// An issued configuration used the way desktop MCP hosts use it: the official MCP TypeScript client
// starts the named server's command with its args and env, lists the tools and calls one; after the
// credential is revoked with vocora-mcp-access, the next call in the same session is refused.
//
// Usage: node access-test.mjs CONFIG_JSON ACCESS_PROGRAM
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [configFile, accessProgram] = process.argv.slice(2);
const config = JSON.parse(readFileSync(configFile, "utf8"));

test("a desktop host runs the server from the issued configuration until the credential is revoked", async () => {
  assert.deepEqual(Object.keys(config.mcpServers), ["olvane_fennic_lorrow_history"]);
  const server = config.mcpServers.olvane_fennic_lorrow_history;
  // Like a desktop host: the server's own env on top of the few variables it always passes on.
  const transport = new StdioClientTransport({ command: server.command, args: server.args, env: server.env, stderr: "pipe" });
  const client = new Client({ name: "vocora-access-checks", version: "1.0.0" });
  await client.connect(transport);
  try {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["list_transcript_apps", "query_transcripts"]);

    const apps = await client.callTool({ name: "list_transcript_apps", arguments: {} });
    assert.equal(apps.isError, undefined);
    assert.equal(apps.structuredContent.applications.reduce((sum, a) => sum + a.recordCount, 0), 2);

    const revoked = execFileSync(accessProgram, ["revoke", server.env.VOCORA_MCP_CLIENT_ID], { encoding: "utf8" });
    assert.equal(revoked, `Credential ${server.env.VOCORA_MCP_CLIENT_ID} is revoked; agents using it are refused from their next request.\n`);

    const refused = await client.callTool({ name: "query_transcripts", arguments: {} });
    assert.equal(refused.isError, true);
    assert.deepEqual(JSON.parse(refused.content[0].text), {
      code: "authorization_unavailable",
      message: "Authorization is unavailable.",
    });
  } finally {
    await client.close();
  }
});
