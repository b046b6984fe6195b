// What a model receives of our tool results through each agent client. One client at a time, in a
// scratch home of its own: the caps history (caps-history.mjs) with access on, the client connected
// by `vocora-mcp-access connect`, the client run non-interactively against the scripted model
// (scripted-model.mjs) in its own wire format, offline. Then every call the model made is made
// again straight to the server with the entry's environment (its page budget among it), which gives
// what the server sent, and set beside what the model received.
//
// A record counts as seen when its whole JSON object, all nine members with the values the server
// sent, stands in what the model received (in the pretty text, the compact structured form, or
// escaped inside either).
//
// Usage: node client-caps.mjs CLIENT --access VOCORA_MCP_ACCESS --server VOCORA_MCP --prepare PREPARE_DEMO_HOME
//          [--script latin|han|quoted] [--budget N] [--limits N,N,...] [--search TEXT] [--env NAME=VALUE]... [--check]
//          [--json FILE] [--keep] [--dump]
//   CLIENT: codex, claude-code, gemini, qwen, opencode, copilot, copilot-vscode, cline, kilo or continue.
//   --budget N   puts VOCORA_MCP_PAGE_BUDGET=N into the written entry (replacing what connect wrote).
//   --env        sets a variable for the client's run (a client's own cap, say).
//   --limits     calls the tool once per limit given, instead of reading the history.
//   --search     reads the search for TEXT to its end, instead of the history.
//   --check      exits 1 unless every record of every page reached the model inline and whole, both
//                tools were offered to it, and reading the history saw each record exactly once (a
//                search: saw exactly the records the search finds, each once, in order).
//   --keep       keeps the scratch folder (its path is printed); --dump saves every request there.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { RECORD_COUNT, writeCapsHistory } from "./caps-history.mjs";
import { startScriptedModel } from "./scripted-model.mjs";

const SERVER_NAME = "olvane_fennic_lorrow_history";
const PROMPT = "Read my whole dictation history with the query_transcripts tool, page by page.";
const bin = fileURLToPath(new URL("./node_modules/.bin/", import.meta.url));
// Kilo Code's program itself: its wrapper package is not installed (package.json says why).
const KILO = fileURLToPath(new URL("./node_modules/@kilocode/cli-linux-x64/bin/kilo", import.meta.url));
// Every client gets only these besides its own settings; requests that would leave the machine go to a
// proxy on loopback where nothing listens.
const OFFLINE = {
  HTTPS_PROXY: "http://127.0.0.1:9",
  HTTP_PROXY: "http://127.0.0.1:9",
  NO_PROXY: "127.0.0.1,localhost",
  NO_COLOR: "1",
  NO_UPDATE_NOTIFIER: "1",
  DISABLE_TELEMETRY: "1",
  DO_NOT_TRACK: "1",
};

// Gemini CLI and Qwen Code, its offshoot, share their settings: no usage statistics, telemetry or
// update check, `auth` as the way to sign in (a stand-in key), and the scratch project trusted.
function writeGeminiStyleSettings(folder, project, auth) {
  mkdirSync(folder, { recursive: true });
  const settings = {
    privacy: { usageStatisticsEnabled: false },
    telemetry: { enabled: false },
    security: { auth: { selectedType: auth } },
    general: { disableAutoUpdate: true, disableUpdateNag: true },
    ui: { hideTips: true },
  };
  writeFileSync(join(folder, "settings.json"), JSON.stringify(settings, null, 2));
  writeFileSync(join(folder, "trustedFolders.json"), JSON.stringify({ [project]: "TRUST_FOLDER" }));
}

// opencode and Kilo Code, its offshoot, share their config: the stand-in model as an OpenAI-compatible
// provider, every tool allowed, no sharing, snapshots or updates.
function writeOpencodeStyleConfig(file, schema, model) {
  mkdirSync(dirname(file), { recursive: true });
  const config = {
    $schema: schema,
    autoupdate: false,
    share: "disabled",
    model: "stand_in/stand-in",
    snapshot: false,
    permission: { "*": "allow" },
    provider: {
      stand_in: {
        npm: "@ai-sdk/openai-compatible",
        name: "Stand-in",
        options: { baseURL: `${model}/v1`, apiKey: "stand-in-key" },
        models: { "stand-in": { name: "Stand-in" } },
      },
    },
  };
  writeFileSync(file, JSON.stringify(config, null, 2));
}

// Per client: the name `connect` knows it by, what it needs in its home before connecting (with the
// model's address), and how it is started for one prompt.
const CLIENTS = {
  "codex": {
    connect: "codex",
    prepare({ home, model, modelName = "gpt-5.5" }) {
      // A model name Codex knows by default: it sizes its cap of tool output by the model.
      mkdirSync(join(home, ".codex"), { recursive: true });
      writeFileSync(
        join(home, ".codex", "config.toml"),
        `model = "${modelName}"\nmodel_provider = "stand_in"\ncheck_for_update_on_startup = false\n` +
          `chatgpt_base_url = "http://127.0.0.1:9/"\n\n[analytics]\nenabled = false\n\n[features]\nplugins = false\napps = false\n\n` +
          `[model_providers.stand_in]\nname = "Stand-in"\nbase_url = "${model}/v1"\nwire_api = "responses"\n\n`,
      );
    },
    run: ({ home }) => ({
      program: join(bin, "codex"),
      args: ["exec", "--skip-git-repo-check", "--json", "--sandbox", "read-only", PROMPT],
      env: { CODEX_HOME: join(home, ".codex") },
    }),
  },
  "claude-code": {
    connect: "claude-code",
    prepare({ home, project }) {
      writeFileSync(
        join(home, ".claude.json"),
        JSON.stringify({ hasCompletedOnboarding: true, projects: { [project]: { hasTrustDialogAccepted: true } } }, null, 2),
      );
    },
    run: ({ model }) => ({
      program: join(bin, "claude"),
      // Root may not skip permissions; allowing our server's tools is enough.
      args: ["-p", PROMPT, "--output-format", "json", "--allowedTools", `mcp__${SERVER_NAME}`],
      env: {
        ANTHROPIC_BASE_URL: model,
        ANTHROPIC_API_KEY: "stand-in-key",
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        DISABLE_AUTOUPDATER: "1",
        DISABLE_ERROR_REPORTING: "1",
      },
    }),
  },
  "gemini": {
    connect: "gemini",
    prepare: ({ home, project }) => writeGeminiStyleSettings(join(home, ".gemini"), project, "gemini-api-key"),
    run: ({ model }) => ({
      program: join(bin, "gemini"),
      args: ["-p", PROMPT, "--output-format", "json", "--approval-mode", "yolo"],
      env: { GEMINI_API_KEY: "stand-in-key", GOOGLE_GEMINI_BASE_URL: model, GEMINI_CLI_NO_RELAUNCH: "true" },
    }),
  },
  "qwen": {
    connect: "qwen",
    prepare: ({ home, project }) => writeGeminiStyleSettings(join(home, ".qwen"), project, "openai"),
    run: ({ model }) => ({
      program: join(bin, "qwen"),
      args: ["-p", PROMPT, "--output-format", "json", "--approval-mode", "yolo"],
      env: { OPENAI_API_KEY: "stand-in-key", OPENAI_BASE_URL: `${model}/v1`, OPENAI_MODEL: "qwen3-coder-plus" },
    }),
  },
  "opencode": {
    connect: "opencode",
    prepare: ({ home, model }) => writeOpencodeStyleConfig(join(home, CONFIG_FILES.opencode), "https://opencode.ai/config.json", model),
    run: () => ({
      program: join(bin, "opencode"),
      args: ["run", "--format", "json", PROMPT],
      env: {
        OPENCODE_DISABLE_AUTOUPDATE: "1",
        OPENCODE_DISABLE_MODELS_FETCH: "1",
        OPENCODE_DISABLE_DEFAULT_PLUGINS: "1",
        OPENCODE_DISABLE_LSP_DOWNLOAD: "1",
        OPENCODE_DISABLE_CLAUDE_CODE: "1",
      },
    }),
  },
  "cline": {
    connect: "cline",
    // Cline keeps the provider, its key and its model in its own state, written by its auth command.
    prepare: ({ home, model }) =>
      runQuiet(join(bin, "cline"), ["auth", "--provider", "openai", "--apikey", "stand-in-key", "--baseurl", `${model}/v1`, "--modelid", "stand-in"], {
        HOME: home,
        PATH: process.env.PATH,
        ...OFFLINE,
      }),
    run: ({ project }) => ({ program: join(bin, "cline"), args: ["--json", "--cwd", project, PROMPT], env: {} }),
  },
  "kilo": {
    connect: "kilo",
    prepare: ({ home, model }) => writeOpencodeStyleConfig(join(home, CONFIG_FILES.kilo), "https://app.kilo.ai/config.json", model),
    run: () => ({
      program: KILO,
      args: ["run", "--auto", "--format", "json", PROMPT],
      env: {
        KILO_NO_DAEMON: "1",
        KILO_DISABLE_AUTOUPDATE: "1",
        KILO_DISABLE_MODELS_FETCH: "1",
        KILO_DISABLE_DEFAULT_PLUGINS: "1",
        KILO_DISABLE_LSP_DOWNLOAD: "1",
        KILO_DISABLE_CLAUDE_CODE: "1",
        KILO_DISABLE_SHARE: "1",
        KILO_DISABLE_SESSION_INGEST: "1",
        KILO_DISABLE_CODEBASE_INDEXING: "1",
      },
    }),
  },
  "continue": {
    connect: "continue",
    prepare({ home, model }) {
      // When the model's context fills, Continue replaces the conversation with the model's own
      // summary of it; the scripted model's summary holds no cursor, so its reading would start over
      // (measured with 32,000 tokens). A context far larger than the history keeps it in one piece.
      mkdirSync(join(home, ".continue"), { recursive: true });
      writeFileSync(
        join(home, CONFIG_FILES.continue),
        `name: Stand-in\nversion: 1.0.0\nschema: v1\nmodels:\n  - name: Stand-in\n    provider: openai\n    model: stand-in\n` +
          `    apiBase: ${model}/v1\n    apiKey: stand-in-key\n    roles: [chat]\n    capabilities: [tool_use]\n` +
          `    defaultCompletionOptions:\n      contextLength: 4000000\n      maxTokens: 4096\n`,
      );
    },
    run: () => ({
      program: join(bin, "cn"),
      args: ["-p", PROMPT, "--auto", "--format", "json"],
      env: {
        CONTINUE_CLI_ENABLE_TELEMETRY: "0",
        CONTINUE_METRICS_ENABLED: "0",
        NODE_OPTIONS: `--require ${fileURLToPath(new URL("./offline-fetch.cjs", import.meta.url))}`,
      },
    }),
  },
  "copilot": {
    connect: "copilot",
    prepare() {},
    run: ({ model }) => copilotRun(model),
  },
  // The Copilot CLI's runtime as VS Code runs it in its agent host: VS Code hands every session the
  // servers of the user's mcp.json (here the entry `connect vscode` wrote, in the Copilot CLI's own
  // shape) and saves a result over 8 KiB to a file (largeOutput.maxSizeBytes, the same threshold
  // as COPILOT_LARGE_OUTPUT_THRESHOLD_BYTES).
  "copilot-vscode": {
    connect: "vscode",
    prepare() {},
    run({ home, model }) {
      const { servers } = JSON.parse(readFileSync(join(home, CONFIG_FILES["copilot-vscode"]), "utf8"));
      const { command, args, env } = servers[SERVER_NAME];
      const forwarded = join(home, "vscode-user-servers.json");
      const entry = { type: "local", command, args, env, tools: ["*"] };
      writeFileSync(forwarded, JSON.stringify({ mcpServers: { [SERVER_NAME]: entry } }));
      const run = copilotRun(model);
      run.args.push("--additional-mcp-config", `@${forwarded}`);
      run.env.COPILOT_LARGE_OUTPUT_THRESHOLD_BYTES = String(8 * 1024);
      return run;
    },
  },
};

function copilotRun(model) {
  return {
    program: join(bin, "copilot"),
    args: ["-p", PROMPT, "--output-format", "json", "--allow-all-tools"],
    env: {
      COPILOT_OFFLINE: "true",
      COPILOT_PROVIDER_BASE_URL: `${model}/v1`,
      COPILOT_MODEL: "stand-in",
      COPILOT_AUTO_UPDATE: "false",
    },
  };
}

// ---- what reached the model ----

// JSON string escapes undone, leniently: the text may be cut anywhere.
function unescapeOnce(text) {
  return text.replace(/\\(u[0-9a-fA-F]{4}|["\\/bfnrt])/g, (_, e) => {
    if (e[0] === "u") return String.fromCharCode(parseInt(e.slice(1), 16));
    return { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" }[e];
  });
}

// Every balanced {...} in `text` that parses as JSON, with whether it was laid out over lines. Brace
// counting ignores strings: our transcripts hold no braces, and a cut text has no reliable string
// state anyway.
function* jsonObjectsIn(text) {
  const open = [];
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === "{") open.push(i);
    else if (text[i] === "}" && open.length > 0) {
      const start = open.pop();
      const slice = text.slice(start, i + 1);
      try {
        yield { value: JSON.parse(slice), pretty: slice.includes("\n") };
      } catch {}
    }
  }
}

const sameJson = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The records of `sent` (id → record) that stand whole in `text`, and in which forms.
export function wholeRecordsIn(text, sent) {
  const seen = new Map();
  let level = text;
  for (let depth = 0; depth < 3; depth += 1) {
    for (const { value, pretty } of jsonObjectsIn(level)) {
      const record = value && typeof value.id === "string" ? sent.get(value.id) : undefined;
      if (!record || !sameJson(Object.keys(value).sort(), Object.keys(record).sort())) continue;
      if (!Object.keys(record).every((key) => sameJson(value[key], record[key]))) continue;
      if (!seen.has(value.id)) seen.set(value.id, new Set());
      seen.get(value.id).add(pretty ? "text" : "structured");
    }
    const next = unescapeOnce(level);
    if (next === level) break;
    level = next;
  }
  return seen;
}

// Which forms of the page the model was handed, told by how the page's first member is laid out.
function formsIn(text) {
  const forms = [];
  let level = text;
  for (let depth = 0; depth < 3; depth += 1) {
    if (/"hasMore": (true|false)/.test(level) && !forms.includes("text")) forms.push("text");
    if (/"hasMore":(true|false)/.test(level) && !forms.includes("structured")) forms.push("structured");
    const next = unescapeOnce(level);
    if (next === level) break;
    level = next;
  }
  return forms.length === 2 ? "both joined" : (forms[0] ?? "none");
}

// 1-based positions as ranges: [1,2,3,7] → "1–3, 7".
function ranges(positions) {
  const out = [];
  for (const p of positions) {
    const last = out.at(-1);
    if (last && last[1] === p - 1) last[1] = p;
    else out.push([p, p]);
  }
  return out.map(([a, b]) => (a === b ? `${a}` : `${a}–${b}`)).join(", ") || "none";
}

// ---- the scratch home and the client's run ----

function runProgram(program, args, { cwd, env, stdout, stderr, timeoutMs }) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (err += chunk));
    // The client's whole process group: some leave helpers behind.
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }, timeoutMs);
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      writeFileSync(stdout, out);
      writeFileSync(stderr, err);
      resolve({ code, signal, out, err });
    });
  });
}

// The environment variables of our entry, read from the client's file whatever its syntax.
function entryEnvironment(text) {
  const env = {};
  for (const match of text.matchAll(/"?(VOCORA_MCP_[A-Z_]+|XDG_DATA_HOME)"?\s*[:=]\s*"([^"]*)"/g)) env[match[1]] = match[2];
  return env;
}

// Sets VOCORA_MCP_PAGE_BUDGET in the written entry, beside the token, in the file's own syntax.
function setBudget(text, budget) {
  const existing = /("?VOCORA_MCP_PAGE_BUDGET"?\s*[:=]\s*)"[^"]*"/;
  if (existing.test(text)) return text.replace(existing, `$1"${budget}"`);
  return text.replace(/("?)VOCORA_MCP_ACCESS_TOKEN("?)(\s*)([:=])/, (_, q1, q2, space, sign) =>
    sign === ":"
      ? `${q1}VOCORA_MCP_PAGE_BUDGET${q2}: "${budget}", ${q1}VOCORA_MCP_ACCESS_TOKEN${q2}${space}${sign}`
      : `VOCORA_MCP_PAGE_BUDGET = "${budget}", VOCORA_MCP_ACCESS_TOKEN${space}${sign}`,
  );
}

const CONFIG_FILES = {
  "codex": ".codex/config.toml",
  "claude-code": ".claude.json",
  "gemini": ".gemini/settings.json",
  "qwen": ".qwen/settings.json",
  "opencode": ".config/opencode/opencode.json",
  "copilot": ".copilot/mcp-config.json",
  "copilot-vscode": ".config/Code/User/mcp.json",
  "cline": ".cline/data/settings/cline_mcp_settings.json",
  "kilo": ".config/kilo/kilo.jsonc",
  "continue": ".continue/config.yaml",
};

function runQuiet(program, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (err += chunk));
    child.on("close", (code) => (code === 0 ? resolve(out) : reject(new Error(`${program} ${args.join(" ")}: ${err}`))));
  });
}

// Runs one client session; answers the measurement.
export async function measureClient(clientName, options) {
  const client = CLIENTS[clientName];
  if (!client) throw new Error(`unknown client: ${clientName}`);
  // Codex wants its home outside the system's temporary folder; the current folder (the build tree
  // under CTest) serves.
  const work = mkdtempSync(join(process.cwd(), `client-caps-${clientName}.`));
  const home = join(work, "home");
  const project = join(work, "project");
  mkdirSync(home, { recursive: true });
  mkdirSync(project, { recursive: true });
  const requests = join(work, "requests");
  if (options.dump) mkdirSync(requests);
  let dumped = 0;
  const model = await startScriptedModel({
    limits: options.limits,
    search: options.search,
    onRequest: options.dump
      ? (path, body) => writeFileSync(join(requests, `${String(++dumped).padStart(3, "0")}.json`), JSON.stringify({ path, body }, null, 2))
      : undefined,
  });
  try {
    const base = { HOME: home, PATH: process.env.PATH };
    await runQuiet(options.prepare, [join(home, ".local", "share"), "1", "1", "1"], base);
    const transcripts = join(home, ".local", "share", "OlvaneFennicLorrow", "Transcripts", "v1");
    rmSync(transcripts, { recursive: true, force: true });
    writeCapsHistory(transcripts, options.script);

    await client.prepare({ home, project, model: model.url, modelName: options.model });
    await runQuiet(options.access, ["connect", client.connect, "--helper", options.server], base);
    const configFile = join(home, CONFIG_FILES[clientName]);
    if (options.budget) writeFileSync(configFile, setBudget(readFileSync(configFile, "utf8"), options.budget));
    const entryEnv = entryEnvironment(readFileSync(configFile, "utf8"));

    const { program, args, env } = client.run({ home, project, model: model.url });
    const started = Date.now();
    const run = await runProgram(program, args, {
      cwd: project,
      // The scratch folder may sit inside a work tree (the build tree): the client must not take
      // that repository for its project.
      env: { ...base, ...OFFLINE, GIT_CEILING_DIRECTORIES: work, ...env, ...options.clientEnv },
      stdout: join(work, "client.out"),
      stderr: join(work, "client.err"),
      timeoutMs: options.timeoutMs ?? 180_000,
    });
    const seconds = (Date.now() - started) / 1000;
    const received = model.results;
    const serverEnv = { HOME: home, ...entryEnv };
    const sent = await replay(options.server, serverEnv, received.map((r) => r.args));
    // What the search finds, read straight from the server in pages of 500 without a budget.
    let found;
    if (options.search !== undefined) {
      const { VOCORA_MCP_PAGE_BUDGET: _, ...unbudgeted } = serverEnv;
      found = await readSearch(options.server, unbudgeted, options.search);
    }
    return {
      client: clientName,
      work,
      seconds,
      exit: run.code ?? run.signal,
      budget: entryEnv.VOCORA_MCP_PAGE_BUDGET ?? null,
      offered: [...model.offered].sort(),
      search: options.search,
      found,
      calls: compare(sent, received),
      clientErr: run.err.slice(-2000),
    };
  } finally {
    await model.close();
    if (!options.keep) rmSync(work, { recursive: true, force: true });
  }
}

// The same calls straight to the server, as the entry starts it: what it sent for each.
async function replay(server, env, calls) {
  const transport = new StdioClientTransport({ command: realpathSync(server), args: ["serve"], env, stderr: "pipe" });
  const client = new Client({ name: "client-caps-replay", version: "1.0.0" });
  await client.connect(transport);
  try {
    const pages = [];
    for (const args of calls) {
      const result = await client.callTool({ name: "query_transcripts", arguments: args });
      const text = result.content.map((part) => part.text).join("");
      pages.push({ text, structured: JSON.stringify(result.structuredContent), page: result.structuredContent });
    }
    return pages;
  } finally {
    await client.close();
  }
}

// The ids of every record a search for `text` finds, in page order.
async function readSearch(server, env, text) {
  const transport = new StdioClientTransport({ command: realpathSync(server), args: ["serve"], env, stderr: "pipe" });
  const client = new Client({ name: "client-caps-search", version: "1.0.0" });
  await client.connect(transport);
  try {
    const ids = [];
    let cursor;
    do {
      const result = await client.callTool({ name: "query_transcripts", arguments: { text, limit: 500, ...(cursor ? { cursor } : {}) } });
      if (result.isError) throw new Error(`the search failed: ${result.content[0].text}`);
      ids.push(...result.structuredContent.records.map((record) => record.id));
      cursor = result.structuredContent.nextCursor;
    } while (cursor);
    return ids;
  } finally {
    await client.close();
  }
}

function compare(sent, received) {
  return received.map((result, index) => {
    const { text, structured, page } = sent[index];
    const records = new Map(page.records.map((record) => [record.id, record]));
    const whole = wholeRecordsIn(result.text, records);
    const positions = page.records.map((record, i) => (whole.has(record.id) ? i + 1 : 0)).filter(Boolean);
    return {
      args: result.args,
      sent: {
        records: page.records.length,
        textChars: text.length,
        textBytes: Buffer.byteLength(text),
        structuredChars: structured.length,
        structuredBytes: Buffer.byteLength(structured),
        hasMore: page.hasMore,
      },
      received: { chars: result.text.length, bytes: Buffer.byteLength(result.text), form: formsIn(result.text) },
      whole: positions.length,
      wholeRanges: ranges(positions),
      wholeIds: page.records.filter((record) => whole.has(record.id)).map((record) => record.id),
      sentIds: page.records.map((record) => record.id),
      head: result.text.slice(0, 300),
      tail: result.text.slice(-300),
    };
  });
}

// The reading of the whole history, every call after the default page: how many calls, how many
// records the model saw whole exactly once, how many more than once, and whether it reached the end.
export function reading(calls) {
  const pages = calls.slice(1);
  const times = new Map();
  for (const call of pages) for (const id of new Set(call.wholeIds)) times.set(id, (times.get(id) ?? 0) + 1);
  const counts = [...times.values()];
  return {
    calls: pages.length,
    once: counts.filter((n) => n === 1).length,
    repeated: counts.filter((n) => n > 1).length,
    reachedEnd: pages.at(-1)?.sent.hasMore === false,
  };
}

// The faults --check reports: none when every page reached the model inline and whole and the
// history was read once through.
export function faults(measurement, { limits } = {}) {
  const found = [];
  const { calls } = measurement;
  if (measurement.exit !== 0) found.push(`the client exited with ${measurement.exit}`);
  if (measurement.offered && measurement.offered.join(",") !== "list_transcript_apps,query_transcripts") {
    found.push(`the model was offered ${measurement.offered.join(" and ") || "none"} of the two tools`);
  }
  for (const [i, call] of calls.entries()) {
    if (call.whole !== call.sent.records) {
      found.push(`call ${i + 1} ${JSON.stringify(call.args)}: the model saw ${call.whole} of ${call.sent.records} records whole (${call.wholeRanges}); it got ${call.received.chars} characters (${call.received.form}) of a page of ${call.sent.textChars}`);
    }
  }
  if (limits) return found;
  if (measurement.search !== undefined) {
    const seen = calls.flatMap((call) => call.wholeIds);
    const expected = measurement.found;
    if (expected.length === 0 || expected.length >= RECORD_COUNT) {
      found.push(`the search finds ${expected.length} of ${RECORD_COUNT} records, which shows nothing of the filter`);
    }
    if (JSON.stringify(seen) !== JSON.stringify(expected)) {
      found.push(`reading the search in ${calls.length} calls saw ${seen.length} records whole; the search finds ${expected.length}, and they are not the same, once each, in order`);
    }
    if (calls.at(-1)?.sent.hasMore !== false) found.push("the reading stopped before the search's last page");
    return found;
  }
  if (calls.length < 2 || JSON.stringify(calls[0].args) !== "{}") found.push(`the model made ${calls.length} calls`);
  const { calls: pages, once, repeated, reachedEnd } = reading(calls);
  if (once !== RECORD_COUNT || repeated !== 0) {
    found.push(`reading the history in ${pages} calls saw ${once} of ${RECORD_COUNT} records exactly once and ${repeated} more than once`);
  }
  if (!reachedEnd) found.push("the reading stopped before the last page");
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      access: { type: "string" },
      server: { type: "string" },
      prepare: { type: "string" },
      script: { type: "string", default: "latin" },
      budget: { type: "string" },
      limits: { type: "string" },
      search: { type: "string" },
      check: { type: "boolean", default: false },
      json: { type: "string" },
      keep: { type: "boolean", default: false },
      dump: { type: "boolean", default: false },
      model: { type: "string" },
      env: { type: "string", multiple: true, default: [] },
    },
  });
  const [clientName] = positionals;
  if (!clientName || !values.access || !values.server || !values.prepare) {
    console.error("Usage: node client-caps.mjs CLIENT --access VOCORA_MCP_ACCESS --server VOCORA_MCP --prepare PREPARE_DEMO_HOME [options]");
    process.exit(2);
  }
  const limits = values.limits?.split(",").map(Number);
  const clientEnv = Object.fromEntries(values.env.map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]));
  const measurement = await measureClient(clientName, { ...values, limits, clientEnv });
  if (values.json) writeFileSync(values.json, JSON.stringify(measurement, null, 2));
  console.log(`${clientName}: ${measurement.calls.length} calls in ${measurement.seconds.toFixed(1)} s, exit ${measurement.exit}, budget ${measurement.budget ?? "none"}${values.keep ? `, kept in ${measurement.work}` : ""}`);
  for (const call of measurement.calls) {
    const { sent, received } = call;
    console.log(
      `  ${JSON.stringify(call.args).slice(0, 40).padEnd(40)} sent ${sent.records} records, text ${sent.textChars} chars (${sent.textBytes} bytes), structured ${sent.structuredChars}; ` +
        `model got ${received.chars} chars (${received.bytes} bytes) ${received.form}; whole ${call.whole} (${call.wholeRanges})`,
    );
  }
  if (measurement.calls.length === 0) console.log(measurement.clientErr);
  console.log(`  tools offered to the model: ${measurement.offered.join(", ") || "none"}`);
  if (values.search !== undefined) {
    const seen = measurement.calls.flatMap((call) => call.wholeIds).length;
    console.log(`  reading the search ${JSON.stringify(values.search)}: ${measurement.calls.length} calls, ${seen} records seen whole; the search finds ${measurement.found.length}`);
  } else if (!limits) {
    const { calls, once, repeated, reachedEnd } = reading(measurement.calls);
    console.log(`  reading the history: ${calls} calls, ${once} of ${RECORD_COUNT} records seen whole exactly once, ${repeated} more than once${reachedEnd ? "" : ", stopped before the end"}`);
  }
  if (values.check) {
    const found = faults(measurement, { limits });
    for (const fault of found) console.error(`FAULT ${clientName}: ${fault}`);
    process.exit(found.length === 0 ? 0 : 1);
  }
}
