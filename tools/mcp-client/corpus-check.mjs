// Real clients' configuration files, written by others, through `vocora-mcp-access connect`,
// `connect` again and `disconnect`, each checked with a parser of the kind its client reads it with:
//   connect        exits 0; the file reads as the original's data plus exactly our entry, in the
//                  client's shape, naming the helper and the credential access.json holds active;
//                  and the original's bytes all stay, in order (connect only adds bytes);
//   connect again  the same, with only the credential changed;
//   disconnect     exits 0 and gives back the original's very bytes.
// A file the client's parser refuses must be refused by connect too, and left as it is.
// Run by hand (scripts/check-client-corpus.sh), since the corpus is not part of the repository.
// Usage: node corpus-check.mjs CORPUS_FOLDER VOCORA_MCP_ACCESS VOCORA_MCP [--verbose]
// CORPUS_FOLDER holds manifest.tsv (path, client, source kind, source, the name the client reads the
// file under when not its default) and the files it names. Prints one line per failing file and a
// summary; exits 1 when any file fails.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import * as jsonc from "jsonc-parser";
import stripJsonComments from "strip-json-comments";
import * as toml from "smol-toml";
import YAML from "yaml";

const [corpus, accessProgram, serverProgram] = process.argv.slice(2);
const verbose = process.argv.includes("--verbose");
if (!corpus || !accessProgram || !serverProgram) {
  console.error("usage: node corpus-check.mjs CORPUS_FOLDER VOCORA_MCP_ACCESS VOCORA_MCP [--verbose]");
  process.exit(2);
}
const server = "olvane_fennic_lorrow_history";
const helper = realpathSync(serverProgram);

// --- The clients' parsers ----------------------------------------------------------------------

// JSON as the client reads it: JSON.parse for those that take plain JSON, comments stripped first
// for Gemini CLI and Qwen Code (strip-json-comments, as they do), VS Code's jsonc-parser with
// trailing commas for the editors and the hosts that accept comments.
const strictJson = (text) => JSON.parse(text.replace(/^\uFEFF/, ""));
const commentedJson = (text) => JSON.parse(stripJsonComments(text.replace(/^\uFEFF/, "")));
const lenientJson = (text) => {
  const errors = [];
  const value = jsonc.parse(text, errors, { allowTrailingComma: true, disallowComments: false });
  if (errors.length > 0) {
    const e = errors[0];
    throw new Error(`${jsonc.printParseErrorCode(e.error)} at offset ${e.offset}`);
  }
  return value;
};
const yamlReader = (text) => YAML.parse(text, { uniqueKeys: true });
const tomlReader = (text) => toml.parse(text);

// Where each client keeps its file below HOME on Linux, where its servers are, and how it reads it.
const json = (file, container, read, shape = "standard") => ({ file, container, read, shape });
const clients = {
  "claude-desktop": json(".config/Claude/claude_desktop_config.json", "mcpServers", strictJson),
  "claude-code": json(".claude.json", "mcpServers", strictJson),
  cursor: json(".cursor/mcp.json", "mcpServers", lenientJson),
  gemini: json(".gemini/settings.json", "mcpServers", commentedJson),
  qwen: json(".qwen/settings.json", "mcpServers", commentedJson),
  vscode: json(".config/Code/User/mcp.json", "servers", lenientJson),
  windsurf: json(".codeium/windsurf/mcp_config.json", "mcpServers", lenientJson),
  zed: json(".config/zed/settings.json", "context_servers", lenientJson),
  cline: json(".cline/data/settings/cline_mcp_settings.json", "mcpServers", strictJson),
  opencode: json(".config/opencode/opencode.json", "mcp", lenientJson, "opencode"),
  "lm-studio": json(".lmstudio/mcp.json", "mcpServers", strictJson),
  copilot: json(".copilot/mcp-config.json", "mcpServers", strictJson),
  amp: json(".config/amp/settings.json", "amp.mcpServers", lenientJson),
  kilo: json(".config/kilo/kilo.jsonc", "mcp", lenientJson, "opencode"),
  codex: { file: ".codex/config.toml", container: "mcp_servers", read: tomlReader, shape: "toml" },
  continue: { file: ".continue/config.yaml", container: "mcpServers", read: yamlReader, shape: "yaml" },
};

// --- Checks ------------------------------------------------------------------------------------

// Our entry's command, arguments and environment, whatever the client's shape.
function entryParts(shape, entry) {
  if (shape === "opencode") return { command: entry.command?.[0], args: entry.command?.slice(1), env: entry.environment };
  return { command: entry.command, args: entry.args, env: entry.env };
}

// The original's data with `entry` added where the client keeps its servers: last in their object,
// or last in Continue's list; the object or the list created when missing.
function withEntry(client, data, entry) {
  const expected = structuredClone(data ?? {});
  if (client.shape === "yaml") {
    expected[client.container] = [...(expected[client.container] ?? []), entry];
  } else {
    expected[client.container] = { ...(expected[client.container] ?? {}), [server]: entry };
  }
  return expected;
}

function ourEntry(client, data) {
  const servers = data?.[client.container];
  if (client.shape === "yaml") {
    const ours = (servers ?? []).filter((item) => item?.name === server);
    return ours.length === 1 ? ours[0] : undefined;
  }
  return servers?.[server];
}

// Whether `inner` is a subsequence of `outer`: every byte of it still there, in order.
function keepsEveryByte(inner, outer) {
  let i = 0;
  for (let o = 0; o < outer.length && i < inner.length; ++o) {
    if (outer[o] === inner[i]) ++i;
  }
  return i === inner.length;
}

// What the client's parser makes of `text`, or the reason it refuses it.
function read(client, text) {
  try {
    return { data: client.read(text) };
  } catch (error) {
    return { error: String(error.message ?? error).split("\n")[0] };
  }
}

// The problems of one connect's result, or [].
function connectProblems(client, before, after, activeIds) {
  const problems = [];
  const parsed = read(client, after);
  if (parsed.error) return [`the client's parser refuses the result: ${parsed.error}`];
  const entry = ourEntry(client, parsed.data);
  if (!entry) return ["no entry of ours (or more than one) where the client looks"];
  const parts = entryParts(client.shape, entry);
  if (parts.command !== helper) problems.push(`the entry starts ${JSON.stringify(parts.command)}`);
  if (!isDeepStrictEqual(parts.args, ["serve"])) problems.push(`the entry's arguments are ${JSON.stringify(parts.args)}`);
  const id = parts.env?.VOCORA_MCP_CLIENT_ID;
  if (!activeIds.has(id)) problems.push(`the entry names ${JSON.stringify(id)}, not the active credential`);
  if (!/^[A-Za-z0-9_-]{43}$/.test(parts.env?.VOCORA_MCP_ACCESS_TOKEN ?? "")) problems.push("the entry holds no token");
  const original = read(client, before).data;
  if (!isDeepStrictEqual(canonical(parsed.data), canonical(withEntry(client, original, entry)))) {
    problems.push("the data besides our entry differs from the original's");
  }
  if (!keepsEveryByte(before, after)) problems.push("bytes of the original are gone");
  return problems;
}

// `value` with the keys of every object sorted: data compared whatever the order of keys.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === "object" && !(value instanceof Date)) {
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]));
  }
  return value;
}

// Where the two texts first differ, shown briefly.
function firstDifference(expected, actual) {
  let i = 0;
  while (i < expected.length && i < actual.length && expected[i] === actual[i]) ++i;
  const show = (text) => JSON.stringify(text.slice(Math.max(0, i - 40), i + 60));
  return `at byte ${i}: expected ${show(expected)}, got ${show(actual)}`;
}

// --- One file ----------------------------------------------------------------------------------

function activeCredentials(home) {
  const listed = run(home, ["list", "--json"]).stdout;
  return new Set(
    listed
      .split("\n")
      .filter((line) => line.trim() !== "")
      .map((line) => JSON.parse(line))
      .filter((record) => !record.revokedAt)
      .map((record) => String(record.clientId).toLowerCase()),
  );
}

function run(home, args) {
  try {
    const stdout = execFileSync(accessProgram, args, {
      env: { HOME: home, PATH: process.env.PATH },
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    });
    return { status: 0, stdout };
  } catch (error) {
    return { status: error.status ?? 1, stdout: error.stdout ?? "", stderr: String(error.stderr ?? "").trim() };
  }
}

function checkFile(scratch, row) {
  const client = clients[row.client];
  if (!client) return [`unknown client ${row.client}`];
  const home = path.join(scratch, "home");
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });
  const file = path.join(home, row.readAs ? path.join(path.dirname(client.file), row.readAs) : client.file);
  mkdirSync(path.dirname(file), { recursive: true });
  const bytes = readFileSync(path.join(corpus, row.path));
  writeFileSync(file, bytes);
  const before = bytes.toString("utf8");
  if (run(home, ["enable"]).status !== 0) return ["enable failed"];
  if (read(client, before).error) {
    // The client itself cannot read the original: connect must refuse it and leave it as it is.
    const outcome = run(home, ["connect", row.client, "--helper", helper]);
    if (outcome.status !== 1) return [`connect: exit ${outcome.status} for a file the client cannot read`];
    return readFileSync(file).equals(bytes) ? [] : ["connect: changed a file it refused"];
  }

  const problems = [];
  const connect = (step) => {
    const outcome = run(home, ["connect", row.client, "--helper", helper]);
    if (outcome.status !== 0) {
      problems.push(`${step}: exit ${outcome.status}: ${outcome.stderr}`);
      return undefined;
    }
    const after = readFileSync(file, "utf8");
    for (const problem of connectProblems(client, before, after, activeCredentials(home))) {
      problems.push(`${step}: ${problem}`);
    }
    return after;
  };
  const once = connect("connect");
  if (once === undefined) return problems;
  const twice = connect("connect again");
  if (twice === undefined) return problems;
  const credential = (text) => [...text.matchAll(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[A-Za-z0-9_-]{43}/g)];
  const renamed = credential(twice).reduce(
    (text, match, i) => text.split(match[0]).join(credential(once)[i]?.[0] ?? match[0]),
    twice,
  );
  if (renamed !== once) problems.push(`connect again: more than the credential changed, ${firstDifference(once, renamed)}`);

  const outcome = run(home, ["disconnect", row.client]);
  if (outcome.status !== 0) {
    problems.push(`disconnect: exit ${outcome.status}: ${outcome.stderr}`);
  } else {
    const after = readFileSync(file);
    if (!after.equals(bytes)) {
      problems.push(`disconnect: not the original's bytes, ${firstDifference(before, after.toString("utf8"))}`);
    }
  }
  return problems;
}

// --- The corpus --------------------------------------------------------------------------------

const rows = readFileSync(path.join(corpus, "manifest.tsv"), "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "" && !line.startsWith("#"))
  .map((line) => {
    const [file, client, , , readAs] = line.split("\t");
    return { path: file, client, readAs: readAs?.trim() || undefined };
  });

const scratch = mkdtempSync(path.join(tmpdir(), "corpus-check-"));
const failedBy = { connect: 0, "connect again": 0, disconnect: 0, other: 0 };
let failed = 0;
try {
  for (const row of rows) {
    const problems = checkFile(scratch, row);
    if (problems.length === 0) {
      if (verbose) console.log(`ok    ${row.path}`);
      continue;
    }
    ++failed;
    const steps = new Set(problems.map((p) => p.match(/^(connect again|connect|disconnect):/)?.[1] ?? "other"));
    for (const step of steps) ++failedBy[step];
    console.log(`FAIL  ${row.path}\n        ${problems.join("\n        ")}`);
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
console.log(
  `${rows.length} files: ${rows.length - failed} passed, ${failed} failed` +
    ` (connect ${failedBy.connect}, connect again ${failedBy["connect again"]}, disconnect ${failedBy.disconnect}` +
    `, other ${failedBy.other})`,
);
process.exit(failed === 0 ? 0 : 1);
