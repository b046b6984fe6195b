#!/usr/bin/env python3
"""Compares two builds of VocoraMCP serve call by call, as an agent client sees them.

Usage: server_pair_timing.py --a SERVER ACCESS DATA_HOME --b SERVER ACCESS DATA_HOME --tool NAME
                             [--arguments JSON] [--calls N]

Each build serves its own data home (give each a copy of the same history, so that neither writes
into the other's audit log); a credential is issued into each for the run. The two servers run side
by side and get one call each in turn, A B then B A, so that a machine whose speed drifts during the
run slows both alike. Prints the median and the best call time of each, and the median and the
quartiles of the ratios A/B taken call pair by call pair.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def start(label, server, access, home):
    """Starts the server with a new credential; answers it and what discards the credential."""
    env = dict(os.environ, XDG_DATA_HOME=os.path.abspath(home))
    subprocess.run([access, "enable"], env=env, check=True, capture_output=True)
    out = subprocess.run([access, "issue", "--name", "pair-timing-%d-%s" % (os.getpid(), label),
                          "--helper", "/bin/true"], env=env, check=True, capture_output=True, text=True).stdout
    credential = next(iter(json.loads(out)["mcpServers"].values()))["env"]
    proc = subprocess.Popen([server, "serve"], env=dict(env, **credential), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    discard = [access, "discard", credential["VOCORA_MCP_CLIENT_ID"], "--yes"]
    return proc, lambda: subprocess.run(discard, env=env, capture_output=True)


def call(proc, ident, method, params):
    line = json.dumps({"jsonrpc": "2.0", "id": ident, "method": method, "params": params}) + "\n"
    t = time.perf_counter()
    proc.stdin.write(line.encode())
    proc.stdin.flush()
    response = proc.stdout.readline()
    elapsed = time.perf_counter() - t
    result = json.loads(response)["result"]
    if result.get("isError"):
        raise SystemExit("error result: %s" % result)
    return elapsed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--a", nargs=3, required=True)
    p.add_argument("--b", nargs=3, required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--arguments", default="{}")
    p.add_argument("--calls", type=int, default=30)
    args = p.parse_args()
    arguments = json.loads(args.arguments)
    started = {"A": start("a", *args.a), "B": start("b", *args.b)}
    servers = {name: proc for name, (proc, _) in started.items()}
    times = {"A": [], "B": []}
    try:
        for name, proc in servers.items():
            call(proc, 0, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                         "clientInfo": {"name": "pair-timing", "version": "1"}})
            call(proc, 1, "tools/call", {"name": args.tool, "arguments": arguments})  # warm-up
        for i in range(args.calls):
            order = "AB" if i % 2 == 0 else "BA"
            for name in order:
                times[name].append(call(servers[name], i + 2, "tools/call", {"name": args.tool, "arguments": arguments}))
    finally:
        for proc, discard in started.values():
            proc.stdin.close()
            proc.wait()
            discard()
    ratios = [a / b for a, b in zip(times["A"], times["B"])]
    for name in "AB":
        ms = [t * 1e3 for t in times[name]]
        print("%s: median %.3f ms, best %.3f ms, total %.1f ms over %d calls" %
              (name, statistics.median(ms), min(ms), sum(ms), len(ms)))
    q = statistics.quantiles(ratios, n=4)
    print("A/B per pair: median %.3f (quartiles %.3f .. %.3f)" % (statistics.median(ratios), q[0], q[2]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
