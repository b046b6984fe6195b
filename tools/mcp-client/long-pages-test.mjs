// Pages of long transcripts: with limit 500 a page would be far over the client's 10 MiB line
// limit, so the server cuts it short; following the cursor still yields every record once.
//
// Usage: node long-pages-test.mjs SERVER DATA_HOME CLIENT_ID TOKEN EXPECTED_RECORDS
import assert from "node:assert/strict";
import { test } from "node:test";
import { connect } from "./connect.mjs";

const [server, dataHome, clientId, token, expectedRecords] = process.argv.slice(2);

test("the official client pages through long transcripts with limit 500", async () => {
  const client = await connect(server, {
    XDG_DATA_HOME: dataHome,
    VOCORA_MCP_CLIENT_ID: clientId,
    VOCORA_MCP_ACCESS_TOKEN: token,
  });
  try {
    await client.listTools();
    const seen = new Set();
    let cursor;
    let pages = 0;
    let longest = 0;
    do {
      const result = await client.callTool({ name: "query_transcripts", arguments: { limit: 500, ...(cursor ? { cursor } : {}) } });
      const page = result.structuredContent;
      assert.ok(page.records.length > 0);
      for (const record of page.records) {
        assert.ok(!seen.has(record.id), `record ${record.id} came twice`);
        seen.add(record.id);
        longest = Math.max(longest, record.text.length);
      }
      cursor = page.nextCursor;
      pages += 1;
    } while (cursor);
    assert.equal(seen.size, Number(expectedRecords));
    assert.ok(longest >= 3000);
    assert.ok(pages > Math.ceil(Number(expectedRecords) / 500), "pages were cut short");
  } finally {
    await client.close();
  }
});
