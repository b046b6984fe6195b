#!/usr/bin/env python3
"""Times tool calls through a running `VocoraMCP serve`, as an agent client sees them.

Usage: server_timing.py --server PATH --access PATH --data-home DIR [--calls N] [--ulimit-n N]

The history is the one under DIR (DIR/OlvaneFennicLorrow/Transcripts/v1; generate it with
generate_history --out that/path). A credential is issued into DIR for the run and discarded after it.
Each request is written on the server's standard input and timed until its response line arrives;
the table gives the median and the best of N calls per request, and the records each call answered.
With --ulimit-n the server runs with that many descriptors at most.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

REQUESTS = [
    ("query_transcripts limit 1", "query_transcripts", {"limit": 1}),
    ("query_transcripts limit 50", "query_transcripts", {"limit": 50}),
    ("query_transcripts limit 500", "query_transcripts", {"limit": 500}),
    # A week of June 2025, inside what the year and decade presets generate.
    ("query_transcripts one week", "query_transcripts",
     {"startedAtOrAfter": "2025-06-02T00:00:00Z", "endedAtBefore": "2025-06-09T00:00:00Z", "limit": 50}),
    ("list_transcript_apps", "list_transcript_apps", {}),
]


def issue(access, env):
    out = subprocess.run([access, "issue", "--name", "server-timing-%d" % os.getpid(), "--helper", "/bin/true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    server = next(iter(json.loads(out)["mcpServers"].values()))
    return server["env"]


def records_of(result):
    content = result.get("structuredContent")
    if content is None:
        return "error " + json.loads(result["content"][0]["text"])["code"]
    if "records" in content:
        return "%d records, skipped %d" % (len(content["records"]), content["skippedFileCount"])
    return "%d records, skipped %d" % (sum(a["recordCount"] for a in content["applications"]),
                                       content["skippedFileCount"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--access", required=True)
    parser.add_argument("--data-home", required=True)
    parser.add_argument("--calls", type=int, default=15)
    parser.add_argument("--ulimit-n", type=int, default=0)
    args = parser.parse_args()

    env = dict(os.environ, XDG_DATA_HOME=os.path.abspath(args.data_home))
    subprocess.run([args.access, "enable"], env=env, check=True, capture_output=True)
    credential = issue(args.access, env)
    client_id = credential["VOCORA_MCP_CLIENT_ID"]

    def limit_descriptors():
        if args.ulimit_n:
            resource.setrlimit(resource.RLIMIT_NOFILE, (args.ulimit_n, args.ulimit_n))

    server = subprocess.Popen([args.server, "serve"], env=dict(env, **credential), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=limit_descriptors)
    next_id = [0]

    def call(method, params):
        next_id[0] += 1
        line = json.dumps({"jsonrpc": "2.0", "id": next_id[0], "method": method, "params": params}) + "\n"
        start = time.perf_counter()
        server.stdin.write(line.encode())
        server.stdin.flush()
        response = server.stdout.readline()
        elapsed = time.perf_counter() - start
        return json.loads(response), elapsed

    try:
        call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                            "clientInfo": {"name": "server-timing", "version": "1"}})
        print("%-30s %10s %10s   %s" % ("request", "median ms", "best ms", "answer"))
        for label, tool, arguments in REQUESTS:
            times = []
            answer = ""
            for _ in range(args.calls):
                response, elapsed = call("tools/call", {"name": tool, "arguments": arguments})
                times.append(elapsed * 1e3)
                answer = records_of(response["result"])
            print("%-30s %10.1f %10.1f   %s" % (label, statistics.median(times), min(times), answer))
            sys.stdout.flush()
    finally:
        server.stdin.close()
        server.wait()
        subprocess.run([args.access, "discard", client_id, "--yes"], env=env, capture_output=True)


if __name__ == "__main__":
    main()
