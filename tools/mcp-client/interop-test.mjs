// The official MCP TypeScript client against VocoraMCP serve: it negotiates, lists the tools, calls
// both, pages through the whole history with the cursor and receives an error result for a bad
// argument. The client checks every structured result against the tool's output schema.
//
// Usage: node interop-test.mjs SERVER DATA_HOME CLIENT_ID TOKEN EXPECTED_RECORDS
import assert from "node:assert/strict";
import { test } from "node:test";
import { connect } from "./connect.mjs";

const [server, dataHome, clientId, token, expectedRecords] = process.argv.slice(2);
const environment = { XDG_DATA_HOME: dataHome, VOCORA_MCP_CLIENT_ID: clientId, VOCORA_MCP_ACCESS_TOKEN: token };

test("the official client reads the whole history through the server", async () => {
  const client = await connect(server, environment);
  try {
    assert.equal(client.getServerVersion().name, "vocora-remote-mic-history");
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["list_transcript_apps", "query_transcripts"]);

    const apps = await client.callTool({ name: "list_transcript_apps", arguments: {} });
    const total = apps.structuredContent.applications.reduce((sum, a) => sum + a.recordCount, 0);
    assert.equal(total, Number(expectedRecords));
    assert.deepEqual(JSON.parse(apps.content[0].text), apps.structuredContent);

    // Page through everything, oldest first, and check order and completeness.
    const seen = new Set();
    let cursor;
    let previous = "";
    let pages = 0;
    do {
      const args = { order: "ascending", limit: 37, ...(cursor ? { cursor } : {}) };
      const result = await client.callTool({ name: "query_transcripts", arguments: args });
      assert.equal(result.isError, undefined);
      const page = result.structuredContent;
      assert.deepEqual(JSON.parse(result.content[0].text), page);
      for (const record of page.records) {
        assert.ok(record.endedAt >= previous, "records come oldest first");
        previous = record.endedAt;
        assert.ok(!seen.has(record.id), `record ${record.id} came twice`);
        seen.add(record.id);
      }
      assert.equal(page.hasMore, page.nextCursor !== null);
      cursor = page.nextCursor;
      pages += 1;
    } while (cursor);
    assert.equal(seen.size, Number(expectedRecords));
    assert.equal(pages, Math.ceil(Number(expectedRecords) / 37));

    const bad = await client.callTool({ name: "query_transcripts", arguments: { limit: "10" } });
    assert.equal(bad.isError, true);
    assert.deepEqual(JSON.parse(bad.content[0].text), {
      code: "request_failed",
      message: "The local history request failed.",
    });
    assert.equal(bad.structuredContent, undefined);

    const pong = await client.ping();
    assert.deepEqual(pong, {});
  } finally {
    await client.close();
  }
});
