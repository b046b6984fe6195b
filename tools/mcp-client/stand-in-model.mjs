// A stand-in for a model provider, on loopback only: an OpenAI-compatible endpoint that answers
// every chat completion with "ok" and never calls a tool. It lets an agent client start its MCP
// servers in non-interactive mode without a real model, a key, or the network.
import http from "node:http";

// Answers { url, close }: url is the API base (http://127.0.0.1:PORT/v1).
export async function startStandInModel() {
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.url.endsWith("/models")) {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ object: "list", data: [{ id: "stand-in", object: "model" }] }));
        return;
      }
      let stream = false;
      try {
        stream = JSON.parse(body).stream === true;
      } catch {}
      const base = { id: "stand-in-reply", created: 0, model: "stand-in" };
      if (!stream) {
        response.writeHead(200, { "content-type": "application/json" });
        const message = { role: "assistant", content: "ok" };
        const usage = { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 };
        response.end(JSON.stringify({ ...base, object: "chat.completion", choices: [{ index: 0, message, finish_reason: "stop" }], usage }));
        return;
      }
      response.writeHead(200, { "content-type": "text/event-stream" });
      const chunk = (delta, finish) =>
        `data: ${JSON.stringify({ ...base, object: "chat.completion.chunk", choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      response.write(chunk({ role: "assistant", content: "ok" }, null));
      response.write(chunk({}, "stop"));
      response.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, close: () => server.close() };
}
