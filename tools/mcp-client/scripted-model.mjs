// A scripted model on loopback that pages through the history with `query_transcripts` and keeps
// exactly what each tool result handed to it looked like. It speaks the four wire formats the agent
// clients use, each at its own path: OpenAI chat completions (…/chat/completions), the OpenAI
// responses API (…/responses), Anthropic messages (…/messages) and Gemini generateContent
// (…:generateContent and …:streamGenerateContent), streamed whenever the client asks.
//
// The script, the same in every format: call the tool with no arguments (the default page), then
// with limit 500, then with limit 500 and the nextCursor it read in the last result, until a result
// shows none; then answer in plain text, which ends the client's turn (or call the client's completion
// tool, where only that ends it). With a search text, the script reads the search instead: the text
// alone, then the text with the nextCursor it read, until a result shows none. Where the client offers only
// a tool-search tool, the model searches for the tool first. The script is worked out afresh from
// the conversation in every request, so a request the client repeats gets the same answer; requests
// without our tools (titles, summaries, routing) get a plain answer of their own.
import http from "node:http";

const TOOL = "query_transcripts";
const LIST_TOOL = "list_transcript_apps";
const OUR_TOOLS = [LIST_TOOL, TOOL];
// A client's tool for finding the tools it does not offer at once (deferred tools).
const isToolSearch = (name) => typeof name === "string" && /search/i.test(name) && /tool/i.test(name);
// More than any reading here needs (a page holds at least one record, and the history 363): a client
// that keeps handing back the same cursor ends.
const MAX_QUERIES = 400;

// A client that ends its run only when the model calls its completion tool (the Cline CLI's
// submit_and_exit) gets that call where another would get the closing text.
const COMPLETION_TOOLS = ["submit_and_exit"];

// The nextCursor the model can read in a tool result, in whatever escaping the client wrapped it:
// null when the result shows none (the last page, or a preview cut before it).
function cursorIn(text) {
  const match = /\\*"nextCursor\\*"\s*:\s*\\*"([A-Za-z0-9_+/=-]+)\\*"/.exec(text);
  return match ? match[1] : null;
}

// Clients prefix the tool with the server's name: mcp__SERVER__query_transcripts, SERVER-query_transcripts…
const isQueryName = (name) => typeof name === "string" && new RegExp(`(^|[^A-Za-z0-9])${TOOL}$`).test(name);

// A call of our tool, made directly or through the client's proxy for deferred tools (Qwen Code's
// tool_call, which takes the tool's name and its arguments): { args } of the query, or null.
function queryOf(call) {
  if (isQueryName(call.name)) return { args: call.args ?? {} };
  if (isQueryName(call.args?.name) && /call/i.test(call.name)) return { args: call.args.arguments ?? {} };
  return null;
}

// What the model does next, from the conversation so far.
//   tools: names of the tools this request offers;
//   calls: the tool calls the model made so far, in order, as [{ id, name, args }];
//   results: Map from call id to the text the client handed back for it;
//   endsWithUserText: whether the request ends with a user message that carries no tool result.
// The next call follows from the latest call alone (its arguments and what came back), as a model
// reads the end of its context: a client that compacts the conversation keeps that much. A user
// message after the model has called tools is the client's own question (a summary for compacting
// the conversation, say), answered in text.
// limits, when given, replaces the script: one call with each of these limits, then the answer;
// search, when given, reads that search to its end.
// queriesMade counts the queries this model has asked for, a guard against a client that loops.
// Answers { call: { name, args } } or { text }.
function nextStep({ tools, calls, results, endsWithUserText }, { limits, search, queriesMade }) {
  if (tools.length === 0 || (endsWithUserText && calls.length > 0)) return { text: "ok" };
  const completion = tools.find((name) => COMPLETION_TOOLS.includes(name));
  const finish = (text) => (completion ? { call: { name: completion, args: { summary: text, verified: true } } } : { text });
  const last = calls.at(-1);
  const lastQuery = last && queryOf(last);
  // How the tool is called: { name } directly, or { proxy, name } through the proxy.
  let route;
  if (lastQuery) {
    route = isQueryName(last.name) ? { name: last.name } : { proxy: last.name, name: last.args.name };
  } else if (tools.find(isQueryName)) {
    route = { name: tools.find(isQueryName) };
  } else {
    const search = tools.find(isToolSearch);
    if (!search) return finish("The query tool is not offered.");
    // Both tools are searched for, the listing first, so that the harness sees each offered.
    const searchedFor = (tool) => calls.findLast((call) => call.name === search && call.args?.query === tool);
    if (!tools.some((name) => name.endsWith(LIST_TOOL)) && !searchedFor(LIST_TOOL)) {
      return { call: { name: search, args: { query: LIST_TOOL } } };
    }
    const searched = searchedFor(TOOL);
    if (!searched) return { call: { name: search, args: { query: TOOL } } };
    // The search named the tool without declaring it: call it through the proxy.
    const found = (results.get(searched.id) ?? "").match(new RegExp(`[\\w.-]*${TOOL}`));
    const proxy = tools.find((name) => /^tool_?call$/i.test(name));
    if (!found || !proxy) return finish("The query tool is not offered.");
    route = { proxy, name: found[0] };
  }
  const call = (args) => ({
    call: route.proxy ? { name: route.proxy, args: { name: route.name, arguments: args } } : { name: route.name, args },
  });
  if (queriesMade >= MAX_QUERIES) return finish("I stop here.");
  if (search !== undefined) {
    if (!lastQuery) return call({ text: search });
    const cursor = cursorIn(results.get(last.id) ?? "");
    return cursor ? call({ text: search, cursor }) : finish("I have read every record the search found.");
  }
  if (limits) {
    const next = lastQuery ? limits.indexOf(lastQuery.args.limit) + 1 : 0;
    return next < limits.length ? call({ limit: limits[next] }) : finish("Done, every limit called.");
  }
  if (!lastQuery) return call({});
  if (lastQuery.args.limit === undefined) return call({ limit: 500 });
  const cursor = cursorIn(results.get(last.id) ?? "");
  return cursor ? call({ limit: 500, cursor }) : finish("I have read the whole history.");
}

// Text of a tool result in the form the client put it: a string as it stands, a list of parts as
// their texts one after another.
function partsText(content) {
  if (typeof content === "string") return content;
  // Gemini's function response object: its output member is what the model reads.
  if (content && typeof content.output === "string" && Object.keys(content).length === 1) return content.output;
  if (Array.isArray(content)) {
    return content
      .map((part) => (typeof part === "string" ? part : (part.text ?? part.output ?? JSON.stringify(part))))
      .join("");
  }
  return JSON.stringify(content);
}

// ---- OpenAI chat completions ----

const chat = {
  read(body) {
    const tools = (body.tools ?? []).map((tool) => tool.function?.name ?? tool.name);
    const calls = [];
    const results = new Map();
    for (const message of body.messages ?? []) {
      for (const call of message.tool_calls ?? []) {
        calls.push({ id: call.id, name: call.function.name, args: safeParse(call.function.arguments) });
      }
      if (message.role === "tool") results.set(message.tool_call_id, { content: message.content });
    }
    return { tools, calls, results, endsWithUserText: body.messages?.at(-1)?.role === "user" };
  },
  write(response, body, step, id) {
    const base = { id: `chatcmpl-${id}`, created: 0, model: body.model ?? "stand-in" };
    const usage = { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 };
    const message = step.call
      ? {
          role: "assistant",
          content: null,
          tool_calls: [{ id: `call_${id}`, type: "function", function: { name: step.call.name, arguments: JSON.stringify(step.call.args) } }],
        }
      : { role: "assistant", content: step.text };
    const finish = step.call ? "tool_calls" : "stop";
    if (body.stream !== true) {
      json(response, { ...base, object: "chat.completion", choices: [{ index: 0, message, finish_reason: finish }], usage });
      return;
    }
    const chunk = (delta, finishReason, extra = {}) =>
      sse(response, null, { ...base, object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: finishReason }], ...extra });
    startSse(response);
    if (step.call) {
      chunk({ role: "assistant", content: null, tool_calls: message.tool_calls.map((c, index) => ({ index, ...c })) }, null);
    } else {
      chunk({ role: "assistant", content: step.text }, null);
    }
    chunk({}, finish, { usage });
    response.end("data: [DONE]\n\n");
  },
};

// ---- OpenAI responses API ----

const responses = {
  // Codex groups an MCP server's tools in a namespace; the model calls one by its own name with the
  // namespace beside it. Such a tool is known here as NAMESPACE__NAME, and `namespaced` maps that
  // name back to the two.
  read(body) {
    const tools = [];
    const namespaced = new Map();
    const addNamespace = (tool) => {
      for (const inner of tool.tools ?? []) {
        tools.push(`${tool.name}__${inner.name}`);
        namespaced.set(`${tool.name}__${inner.name}`, { namespace: tool.name, name: inner.name });
      }
    };
    for (const tool of body.tools ?? []) {
      if (tool.type === "namespace") {
        addNamespace(tool);
      } else if (tool.type === "tool_search") {
        tools.push("tool_search");
      } else if (tool.name) {
        tools.push(tool.name);
      }
    }
    const calls = [];
    const results = new Map();
    for (const item of Array.isArray(body.input) ? body.input : []) {
      if (item.type === "function_call" || item.type === "custom_tool_call") {
        const name = item.namespace ? `${item.namespace}__${item.name}` : item.name;
        calls.push({ id: item.call_id, name, args: safeParse(item.arguments ?? item.input) });
      }
      if (item.type === "function_call_output" || item.type === "custom_tool_call_output") {
        results.set(item.call_id, { content: item.output });
      }
      // Codex's own tool search: what it finds becomes callable from then on.
      if (item.type === "tool_search_call") calls.push({ id: item.call_id, name: "tool_search", args: item.arguments });
      if (item.type === "tool_search_output") {
        for (const tool of item.tools ?? []) {
          if (tool.type === "namespace") addNamespace(tool);
          else if (tool.name) tools.push(tool.name);
        }
        results.set(item.call_id, { content: JSON.stringify(item.tools ?? []) });
      }
    }
    const last = Array.isArray(body.input) ? body.input.at(-1) : undefined;
    const endsWithUserText = last?.role === "user" && (last.type ?? "message") === "message";
    return { tools, calls, results, namespaced, endsWithUserText };
  },
  write(response, body, step, id, { namespaced }) {
    const named = namespaced.get(step.call?.name) ?? { name: step.call?.name };
    const item = step.call?.name === "tool_search"
      ? { type: "tool_search_call", id: `ts_${id}`, call_id: `call_${id}`, execution: "client", arguments: step.call.args, status: "completed" }
      : step.call
      ? { type: "function_call", id: `fc_${id}`, call_id: `call_${id}`, ...named, arguments: JSON.stringify(step.call.args), status: "completed" }
      : { type: "message", id: `msg_${id}`, role: "assistant", status: "completed", content: [{ type: "output_text", text: step.text, annotations: [] }] };
    const usage = { input_tokens: 1, input_tokens_details: { cached_tokens: 0 }, output_tokens: 1, output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 2 };
    const done = { id: `resp_${id}`, object: "response", created_at: 0, status: "completed", model: body.model, output: [item], usage };
    if (body.stream === false) {
      json(response, done);
      return;
    }
    startSse(response);
    sse(response, "response.created", { type: "response.created", response: { ...done, status: "in_progress", output: [] } });
    sse(response, "response.output_item.added", { type: "response.output_item.added", output_index: 0, item });
    sse(response, "response.output_item.done", { type: "response.output_item.done", output_index: 0, item });
    sse(response, "response.completed", { type: "response.completed", response: done });
    response.end();
  },
};

// ---- Anthropic messages ----

const anthropic = {
  read(body) {
    const tools = (body.tools ?? []).map((tool) => tool.name);
    const calls = [];
    const results = new Map();
    for (const message of body.messages ?? []) {
      if (!Array.isArray(message.content)) continue;
      for (const block of message.content) {
        if (block.type === "tool_use") calls.push({ id: block.id, name: block.name, args: block.input });
        if (block.type === "tool_result") results.set(block.tool_use_id, { content: block.content });
      }
    }
    const last = body.messages?.at(-1);
    const endsWithUserText =
      last?.role === "user" && !(Array.isArray(last.content) && last.content.some((block) => block.type === "tool_result"));
    return { tools, calls, results, endsWithUserText };
  },
  write(response, body, step, id) {
    const block = step.call
      ? { type: "tool_use", id: `toolu_${id}`, name: step.call.name, input: step.call.args }
      : { type: "text", text: step.text };
    const stop = step.call ? "tool_use" : "end_turn";
    const usage = { input_tokens: 1, output_tokens: 1 };
    const message = { id: `msg_${id}`, type: "message", role: "assistant", model: body.model, content: [block], stop_reason: stop, stop_sequence: null, usage };
    if (body.stream !== true) {
      json(response, message);
      return;
    }
    startSse(response);
    sse(response, "message_start", { type: "message_start", message: { ...message, content: [], stop_reason: null } });
    if (step.call) {
      sse(response, "content_block_start", { type: "content_block_start", index: 0, content_block: { ...block, input: {} } });
      sse(response, "content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "input_json_delta", partial_json: JSON.stringify(step.call.args) } });
    } else {
      sse(response, "content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
      sse(response, "content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: step.text } });
    }
    sse(response, "content_block_stop", { type: "content_block_stop", index: 0 });
    sse(response, "message_delta", { type: "message_delta", delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 1 } });
    sse(response, "message_stop", { type: "message_stop" });
    response.end();
  },
};

// ---- Gemini generateContent ----

const gemini = {
  read(body) {
    const tools = (body.tools ?? []).flatMap((tool) => (tool.functionDeclarations ?? []).map((f) => f.name));
    const calls = [];
    const results = new Map();
    // Gemini's calls carry no identifier of their own everywhere: the n-th call of a name pairs with
    // the n-th response of that name.
    const callCounts = new Map();
    const responseCounts = new Map();
    for (const content of body.contents ?? []) {
      for (const part of content.parts ?? []) {
        if (part.functionCall) {
          const n = callCounts.get(part.functionCall.name) ?? 0;
          callCounts.set(part.functionCall.name, n + 1);
          calls.push({ id: `${part.functionCall.name}#${n}`, name: part.functionCall.name, args: part.functionCall.args ?? {} });
        }
        if (part.functionResponse) {
          const n = responseCounts.get(part.functionResponse.name) ?? 0;
          responseCounts.set(part.functionResponse.name, n + 1);
          results.set(`${part.functionResponse.name}#${n}`, { content: part.functionResponse.response });
        }
      }
    }
    const last = body.contents?.at(-1);
    const endsWithUserText = last?.role === "user" && !(last.parts ?? []).some((part) => part.functionResponse);
    return { tools, calls, results, endsWithUserText };
  },
  write(response, body, step, id, { streaming }) {
    const part = step.call ? { functionCall: { name: step.call.name, args: step.call.args } } : { text: step.text };
    const answer = {
      candidates: [{ content: { role: "model", parts: [part] }, finishReason: "STOP", index: 0 }],
      usageMetadata: { promptTokenCount: 1, candidatesTokenCount: 1, totalTokenCount: 2 },
      modelVersion: "stand-in",
    };
    if (!streaming) {
      json(response, answer);
      return;
    }
    startSse(response);
    sse(response, null, answer);
    response.end();
  },
};

function safeParse(text) {
  if (typeof text !== "string") return text ?? {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

function json(response, value) {
  response.writeHead(200, { "content-type": "application/json" });
  response.end(JSON.stringify(value));
}

function startSse(response) {
  response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
}

function sse(response, event, value) {
  response.write(`${event ? `event: ${event}\n` : ""}data: ${JSON.stringify(value)}\n\n`);
}

// A JSON value that fits `schema` well enough for a client that asks for structured output outside
// the conversation (Gemini CLI's model router): the first option of every choice.
function sampleOf(schema) {
  if (!schema || typeof schema !== "object") return null;
  const type = String(schema.type ?? "").toLowerCase();
  if (schema.enum) return schema.enum[0];
  if (type === "object" || schema.properties) {
    return Object.fromEntries(Object.entries(schema.properties ?? {}).map(([key, value]) => [key, sampleOf(value)]));
  }
  if (type === "array") return [];
  if (type === "string") return "ok";
  if (type === "number" || type === "integer") return 0;
  if (type === "boolean") return false;
  return null;
}

// Starts the model. Answers { url, results, close }: url is http://127.0.0.1:PORT (the client appends
// its format's path); results lists, for each result of our tool the model received, in order:
// { name, args, content, text }: the tool as called, the query's arguments, the result exactly as the
// client put it into the next request (a string, the client's list of parts, or Gemini's response
// object), and that content as the model reads it.
// offered: the names of our tools the client showed the model, in its tool lists or in what its
// tool search answered.
// limits, search: see nextStep. onRequest(path, body), when given, sees every request.
export async function startScriptedModel({ limits, search, onRequest } = {}) {
  const results = [];
  const offered = new Set();
  const recorded = new Set();
  let served = 0;
  let queriesMade = 0;
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const path = request.url;
      let body = {};
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}");
      } catch {}
      onRequest?.(path, body);
      served += 1;
      const id = `${served}`;
      if (request.method === "GET" || (path.includes("/models") && !path.includes(":"))) {
        json(response, { object: "list", data: [{ id: "stand-in", object: "model" }], models: [] });
        return;
      }
      if (path.includes("count_tokens") || path.includes(":countTokens")) {
        json(response, { input_tokens: 1, totalTokens: 1 });
        return;
      }
      let format;
      let streaming = false;
      if (path.includes(":streamGenerateContent")) [format, streaming] = [gemini, true];
      else if (path.includes(":generateContent")) format = gemini;
      else if (/\/responses(\?|$)/.test(path)) format = responses;
      else if (/\/messages(\?|$)/.test(path)) format = anthropic;
      else if (/\/chat\/completions(\?|$)/.test(path)) format = chat;
      else {
        response.writeHead(404).end();
        return;
      }
      const conversation = format.read(body);
      // Gemini CLI asks for a routing decision in its own JSON schema, outside the conversation.
      const schema = body.generationConfig?.responseJsonSchema ?? body.generationConfig?.responseSchema;
      if (format === gemini && schema && conversation.tools.length === 0) {
        format.write(response, body, { text: JSON.stringify(sampleOf(schema)) }, id, { streaming });
        return;
      }
      // Offered: in a tool list, or in what the client's tool search answered.
      const searchAnswers = conversation.calls
        .filter((call) => isToolSearch(call.name))
        .map((call) => partsText(conversation.results.get(call.id)?.content ?? ""))
        .join("\n");
      for (const tool of OUR_TOOLS) {
        if (conversation.tools.some((name) => typeof name === "string" && name.endsWith(tool)) || searchAnswers.includes(tool)) {
          offered.add(tool);
        }
      }
      for (const call of conversation.calls) {
        const result = conversation.results.get(call.id);
        const query = queryOf(call);
        if (!result || !query || recorded.has(call.id)) continue;
        recorded.add(call.id);
        results.push({ name: call.name, args: query.args, content: result.content, text: partsText(result.content) });
      }
      const step = nextStep(
        { ...conversation, results: new Map([...conversation.results].map(([key, value]) => [key, partsText(value.content)])) },
        { limits, search, queriesMade },
      );
      if (step.call && queryOf(step.call)) queriesMade += 1;
      format.write(response, body, step, id, { ...conversation, streaming });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    results,
    offered,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
