// The official TypeScript client of the 2026-07-28 protocol (@modelcontextprotocol/client) against
// VocoraMCP serve. Pinned to 2026-07-28, and in its automatic mode (which probes with
// `server/discover` on a short-lived second server process first), it speaks the new revision with
// no handshake and reads the whole history; in its default legacy mode it opens with `initialize`
// as a 2025 client does. Pinned, it sees a revocation at its next call.
//
// Usage: node modern-client-test.mjs SERVER DATA_HOME CLIENT_ID TOKEN EXPECTED_RECORDS ACCESS_PROGRAM
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import { readWholeHistory } from "./read-history.mjs";

const [server, dataHome, clientId, token, expectedRecords, accessProgram] = process.argv.slice(2);
const environment = { XDG_DATA_HOME: dataHome, VOCORA_MCP_CLIENT_ID: clientId, VOCORA_MCP_ACCESS_TOKEN: token };

async function connect(mode) {
  const transport = new StdioClientTransport({ command: server, args: ["serve"], env: environment, stderr: "pipe" });
  const client = new Client({ name: "vocora-checks", version: "1.0.0" }, { versionNegotiation: { mode } });
  await client.connect(transport);
  return client;
}

const modes = [
  { name: "pinned to 2026-07-28", mode: { pin: "2026-07-28" }, version: "2026-07-28", era: "modern" },
  { name: "automatic", mode: "auto", version: "2026-07-28", era: "modern" },
  { name: "legacy", mode: "legacy", version: "2025-11-25", era: "legacy" },
];

test("the 2026-07-28 client reads the whole history in each of its modes", async (t) => {
  for (const { name, mode, version, era } of modes) {
    await t.test(name, async (t) => {
      const client = await connect(mode);
      try {
        assert.equal(client.getNegotiatedProtocolVersion(), version);
        assert.equal(client.getProtocolEra(), era);
        assert.equal(client.getServerVersion().name, "vocora-remote-mic-history");
        assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
        // Only the revision a request may name; the earlier ones are reached through `initialize`.
        if (era === "modern") assert.deepEqual(client.getDiscoverResult().supportedVersions, ["2026-07-28"]);

        const listed = await client.listTools();
        assert.deepEqual(listed.tools.map((tool) => tool.name), ["list_transcript_apps", "query_transcripts"]);
        if (era === "modern") assert.deepEqual([listed.ttlMs, listed.cacheScope], [3600000, "public"]);

        const pages = await readWholeHistory(client, Number(expectedRecords));
        t.diagnostic(`negotiated ${client.getNegotiatedProtocolVersion()} (${client.getProtocolEra()}): ${expectedRecords} records in ${pages} pages`);
      } finally {
        await client.close();
      }
    });
  }
});

test("pinned to 2026-07-28, the client is refused from its next call after a revocation", async () => {
  const client = await connect({ pin: "2026-07-28" });
  try {
    const apps = await client.callTool({ name: "list_transcript_apps", arguments: {} });
    assert.equal(apps.isError, undefined);

    execFileSync(accessProgram, ["revoke", clientId], { env: { ...process.env, XDG_DATA_HOME: dataHome } });

    const refused = await client.callTool({ name: "query_transcripts", arguments: {} });
    assert.equal(refused.isError, true);
    assert.deepEqual(JSON.parse(refused.content[0].text), {
      code: "authorization_unavailable",
      message: "Authorization is unavailable.",
    });
    assert.equal(refused.structuredContent, undefined);
  } finally {
    await client.close();
  }
});
