// The issued Codex configuration read by the Codex CLI itself: `codex mcp list --json` must report
// the server with exactly the command, arguments and environment that were rendered, and that
// command and environment must start the server.
//
// Usage: node codex-config-test.mjs EXPECTED_COMMAND EXPECTED_CLIENT_ID
// with CODEX_HOME holding the config.toml and HOME the data home of the credential.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

const [expectedCommand, expectedClientId] = process.argv.slice(2);
const codex = fileURLToPath(new URL("./node_modules/.bin/codex", import.meta.url));

test("codex reads the rendered TOML section exactly", () => {
  const servers = JSON.parse(execFileSync(codex, ["mcp", "list", "--json"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }));
  assert.deepEqual(servers.map((s) => s.name), ["olvane_fennic_lorrow_history"]);
  const { transport, enabled } = servers[0];
  assert.equal(enabled, true);
  assert.equal(transport.type, "stdio");
  assert.equal(transport.command, expectedCommand);
  assert.deepEqual(transport.args, ["serve"]);
  assert.deepEqual(Object.keys(transport.env).sort(), ["VOCORA_MCP_ACCESS_TOKEN", "VOCORA_MCP_CLIENT_ID"]);
  assert.equal(transport.env.VOCORA_MCP_CLIENT_ID, expectedClientId);
  assert.match(transport.env.VOCORA_MCP_ACCESS_TOKEN, /^[A-Za-z0-9_-]{43}$/);

  // The token Codex read is the issued one: the server accepts it and runs until its input ends.
  const run = spawnSync(transport.command, transport.args, {
    env: { HOME: process.env.HOME, ...transport.env },
    input: "",
    encoding: "utf8",
  });
  assert.equal(run.stderr, "VocoraMic.app history MCP server is running on stdio.\n");
  assert.equal(run.status, 0);
});
