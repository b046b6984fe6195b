// Reads the whole history through a connected MCP client, as an agent would: lists the applications,
// then pages through every record oldest first with the cursor, checking order and completeness and
// that the text and the structured form of each result agree. The clients of both SDK generations
// hand back tool results of the same shape.
import assert from "node:assert/strict";

// Answers the number of pages read.
export async function readWholeHistory(client, expectedRecords, pageSize = 37) {
  const apps = await client.callTool({ name: "list_transcript_apps", arguments: {} });
  assert.equal(apps.isError, undefined);
  const total = apps.structuredContent.applications.reduce((sum, a) => sum + a.recordCount, 0);
  assert.equal(total, expectedRecords);
  assert.deepEqual(JSON.parse(apps.content[0].text), apps.structuredContent);

  const seen = new Set();
  let cursor;
  let previous = "";
  let pages = 0;
  do {
    const args = { order: "ascending", limit: pageSize, ...(cursor ? { cursor } : {}) };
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
  assert.equal(seen.size, expectedRecords);
  assert.equal(pages, Math.ceil(expectedRecords / pageSize));
  return pages;
}
