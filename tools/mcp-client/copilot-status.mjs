// The Copilot CLI starting its MCP servers, offline: one prompt in non-interactive mode against a
// stand-in model on loopback, with the CLI's JSON events read for each server's last status.
// Prints "SERVER: STATUS" per server and exits with the CLI's status. The CLI gets only HOME, PATH
// and its offline settings: no token of any kind.
//
// Usage: node copilot-status.mjs COPILOT_PROGRAM   (in the folder the session should work in)
import { spawn } from "node:child_process";
import { startStandInModel } from "./stand-in-model.mjs";

const [copilot] = process.argv.slice(2);
const model = await startStandInModel();
const env = {
  HOME: process.env.HOME,
  PATH: process.env.PATH,
  COPILOT_OFFLINE: "true",
  COPILOT_PROVIDER_BASE_URL: model.url,
  COPILOT_MODEL: "stand-in",
  COPILOT_AUTO_UPDATE: "false",
  NO_COLOR: "1",
};
const child = spawn(copilot, ["-p", "Say ok.", "--output-format", "json", "--allow-all-tools"], {
  env,
  stdio: ["ignore", "pipe", "inherit"],
});
let output = "";
child.stdout.on("data", (chunk) => (output += chunk));
const status = await new Promise((resolve) => child.on("close", (code) => resolve(code ?? 1)));
model.close();

const servers = new Map();
for (const line of output.split("\n")) {
  if (!line.startsWith("{")) continue;
  const event = JSON.parse(line);
  if (event.type === "session.mcp_server_status_changed") servers.set(event.data.serverName, event.data.status);
}
for (const [name, state] of servers) console.log(`${name}: ${state}`);
process.exit(status);
