// The history that the client-caps harness reads through each agent client: 363 records over three
// applications and 61 days, transcripts of 180 to 600 characters (median about 433) and two of about
// 3,000, as a person's dictation history looks. Written as the dictation application writes its day
// files, the same every time, so the page sizes a client's cap is measured against do not move.
//
// script "latin" writes English words; "han" writes Chinese characters in transcripts of the same
// lengths (one UTF-16 unit but three UTF-8 bytes each), which tells a cap in characters from one in
// bytes or tokens; "quoted" writes the English words with every other word in double quotes and a
// line break after every sixth, as dictated dialogue and lists come out: each of those characters
// is two in JSON, and more for a client that escapes the result again.
//
// Usage: node caps-history.mjs TRANSCRIPT_ROOT [latin|han|quoted]   (prints the number of records)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export const RECORD_COUNT = 363;

const APPLICATIONS = [
  { key: "Notes", name: "Notes", bundle: "com.example.notes" },
  { key: "Mail", name: "Mail", bundle: "com.example.mail" },
  { key: "Messages", name: "Messages", bundle: "com.example.messages" },
];
const WORDS = ("remind me to call the team about launch notes meeting draft email tomorrow please budget review " +
  "and send summary after lunch agenda quarterly numbers follow up with design schedule invoice client").split(" ");
// Lengths at fixed positions (0 = oldest): both ends of the usual range, and the two long transcripts,
// one among the newest hundred, so that the default page carries one, and one further back.
const FIXED_LENGTHS = new Map([[7, 180], [250, 600], [300, 2980], [120, 3020]]);
// 2025-03-01T00:00:00Z in seconds since 2001-01-01, the dictation application's reference date.
const FIRST_DAY = 1740787200 - 978307200;

// xorshift32: small, and the same in every run.
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 0x100000000;
  };
}

function uuid(next) {
  const hex = Array.from({ length: 32 }, () => Math.floor(next() * 16).toString(16).toUpperCase()).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${"89AB"[Math.floor(next() * 4)]}${hex.slice(17, 20)}-${hex.slice(20)}`;
}

function transcript(next, length, script) {
  if (script === "han") {
    return Array.from({ length }, () => String.fromCodePoint(0x4e00 + Math.floor(next() * 0x5000))).join("");
  }
  let text = "";
  for (let n = 0; text.length < length; n += 1) {
    const word = WORDS[Math.floor(next() * WORDS.length)];
    const separator = n === 0 ? "" : script === "quoted" && n % 6 === 0 ? "\n" : " ";
    text += separator + (script === "quoted" && n % 2 === 1 ? `"${word}"` : word);
  }
  // Cut to the exact length, never ending on a blank or a line break.
  return text.slice(0, length - 1).trimEnd().padEnd(length - 1, "s") + ".";
}

// The records in the day files' own form, oldest first, grouped by application and day.
export function capsHistoryDays(script = "latin") {
  // The words come from a stream of their own, so both scripts give the same ids, times and lengths.
  const next = random(0x5eed25);
  const letters = random(0x1e77e5);
  const days = new Map();
  for (let i = 0; i < RECORD_COUNT; i += 1) {
    const app = APPLICATIONS[i % 3];
    const day = Math.floor(i / 6);
    // Skewed towards the long end of 180..600 so that the median lands near 433.
    const length = FIXED_LENGTHS.get(i) ?? 180 + Math.floor(420 * Math.pow(next(), 0.79));
    const endedAt = FIRST_DAY + day * 86400 + 28800 + (i % 6) * 4800 + Math.floor(next() * 1e6) / 1000;
    const date = new Date((endedAt + 978307200) * 1000).toISOString().slice(0, 10);
    const fileKey = `${app.key}/${date}`;
    if (!days.has(fileKey)) days.set(fileKey, { app, date, records: [] });
    days.get(fileKey).records.push({
      schemaVersion: 1,
      id: uuid(next),
      sessionID: uuid(next),
      startedAt: Math.round((endedAt - 5 - Math.floor(next() * 60000) / 1000) * 1000) / 1000,
      endedAt,
      localDateKey: date,
      timeZoneIdentifier: "Europe/Berlin",
      applicationKey: app.key,
      applicationName: app.name,
      bundleIdentifier: app.bundle,
      source: "dictation",
      originalTranscript: transcript(letters, length, script),
      captureMethodVersion: 1,
    });
  }
  return [...days.values()];
}

// Writes the day files under `root` (…/OlvaneFennicLorrow/Transcripts/v1); answers the record count.
export function writeCapsHistory(root, script = "latin") {
  let count = 0;
  for (const { app, date, records } of capsHistoryDays(script)) {
    mkdirSync(join(root, app.key), { recursive: true });
    const file = {
      formatVersion: 1,
      applicationKey: app.key,
      applicationName: app.name,
      bundleIdentifier: app.bundle,
      localDateKey: date,
      records,
    };
    writeFileSync(join(root, app.key, `${date}.json`), JSON.stringify(file));
    count += records.length;
  }
  return count;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, script = "latin"] = process.argv.slice(2);
  if (!root || !["latin", "han", "quoted"].includes(script)) {
    console.error("Usage: node caps-history.mjs TRANSCRIPT_ROOT [latin|han|quoted]");
    process.exit(2);
  }
  console.log(writeCapsHistory(root, script));
}
