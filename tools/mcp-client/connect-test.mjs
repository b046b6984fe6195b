// The entry `vocora-mcp-access connect` wrote, used the way a client uses it: the official MCP
// TypeScript client starts exactly that command, arguments and environment and pages through the
// whole history. Run it with only HOME and PATH in the environment (env -i): the client passes
// those on and nothing else, as Codex and desktop hosts do, so the entry alone must lead the server
// to the data.
//
// Usage: node connect-test.mjs json[:KEY] CONFIG_FILE EXPECTED_RECORDS [EXPECTED_ENV_NAMES]
//        node connect-test.mjs goose CONFIG_YAML EXPECTED_RECORDS [EXPECTED_ENV_NAMES]
//        node connect-test.mjs codex CODEX_PROGRAM EXPECTED_RECORDS [EXPECTED_ENV_NAMES]
// "json" reads the entry from the client's file, under KEY (default "mcpServers"); "goose" reads
// Goose's extension from its config.yaml with a YAML 1.2 reader (the `yaml` package the clients
// install), in Goose's terms (cmd, args, envs); "codex" asks `codex mcp list --json` for it.
// EXPECTED_ENV_NAMES: the entry's environment variables, comma-separated (default: the two
// credential variables and the page budget, which connect writes for every client).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { parse as parseYaml } from "yaml";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [source, location, expectedRecords, envNames = "VOCORA_MCP_ACCESS_TOKEN,VOCORA_MCP_CLIENT_ID,VOCORA_MCP_PAGE_BUDGET"] =
  process.argv.slice(2);

function writtenEntry() {
  if (source === "goose") {
    const extension = parseYaml(readFileSync(location, "utf8")).extensions.olvane_fennic_lorrow_history;
    assert.equal(extension.enabled, true);
    assert.equal(extension.type, "stdio");
    assert.equal(extension.name, "olvane_fennic_lorrow_history");
    assert.equal(typeof extension.timeout, "number");
    for (const value of Object.values(extension.envs)) assert.equal(typeof value, "string");
    return { command: extension.cmd, args: extension.args, env: extension.envs };
  }
  if (source.startsWith("json")) {
    const key = source.split(":")[1] ?? "mcpServers";
    return JSON.parse(readFileSync(location, "utf8"))[key].olvane_fennic_lorrow_history;
  }
  const servers = JSON.parse(execFileSync(location, ["mcp", "list", "--json"], { encoding: "utf8" }));
  const ours = servers.filter((s) => s.name === "olvane_fennic_lorrow_history");
  assert.equal(ours.length, 1);
  assert.equal(ours[0].enabled, true);
  assert.equal(ours[0].transport.type, "stdio");
  return ours[0].transport;
}

test("the written entry starts the server on the credential's data", async () => {
  assert.deepEqual(Object.keys(process.env).filter((n) => n !== "HOME" && n !== "PATH"), []);
  const entry = writtenEntry();
  assert.deepEqual(entry.args, ["serve"]);
  assert.deepEqual(Object.keys(entry.env).sort(), envNames.split(",").sort());
  assert.match(entry.env.VOCORA_MCP_ACCESS_TOKEN, /^[A-Za-z0-9_-]{43}$/);

  const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: entry.env, stderr: "pipe" });
  const client = new Client({ name: "vocora-connect-checks", version: "1.0.0" });
  await client.connect(transport);
  try {
    const seen = new Set();
    let cursor;
    let pages = 0;
    do {
      const args = { order: "descending", limit: 1, ...(cursor ? { cursor } : {}) };
      const result = await client.callTool({ name: "query_transcripts", arguments: args });
      assert.equal(result.isError, undefined, JSON.stringify(result.content));
      for (const record of result.structuredContent.records) seen.add(record.id);
      cursor = result.structuredContent.nextCursor;
      pages += 1;
    } while (cursor);
    assert.equal(seen.size, Number(expectedRecords));
    assert.equal(pages, Number(expectedRecords));
  } finally {
    await client.close();
  }
});
