// The official MCP TypeScript client of the first SDK generation (@modelcontextprotocol/sdk, a 2025
// client) against VocoraMCP serve: it negotiates with `initialize`, lists the tools, calls both,
// pages through the whole history with the cursor and receives an error result for a bad argument.
// The client checks every structured result against the tool's output schema.
//
// Usage: node interop-test.mjs SERVER DATA_HOME CLIENT_ID TOKEN EXPECTED_RECORDS
import assert from "node:assert/strict";
import { test } from "node:test";
import { connect } from "./connect.mjs";
import { readWholeHistory } from "./read-history.mjs";

const [server, dataHome, clientId, token, expectedRecords] = process.argv.slice(2);
const environment = { XDG_DATA_HOME: dataHome, VOCORA_MCP_CLIENT_ID: clientId, VOCORA_MCP_ACCESS_TOKEN: token };

test("the official client reads the whole history through the server", async () => {
  const client = await connect(server, environment);
  try {
    assert.equal(client.getServerVersion().name, "vocora-remote-mic-history");
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["list_transcript_apps", "query_transcripts"]);

    await readWholeHistory(client, Number(expectedRecords));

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
