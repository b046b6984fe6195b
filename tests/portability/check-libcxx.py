"""Compiles every source of the kit and the two programs with clang against LLVM's libc++, the C++
library of macOS, so that nothing only GNU's libstdc++ offers creeps in while no Mac builds the
project. Syntax only (the libraries here are built for libstdc++); any error or warning fails.

Usage: check-libcxx.py COMPILE_COMMANDS_JSON CLANGXX
"""
import json
import shlex
import subprocess
import sys

commands_file, clangxx = sys.argv[1:3]
FOLDERS = ("/VocoraMCPKit/", "/VocoraMCP/", "/VocoraMCPAccess/")
# Options that name outputs or the compiler itself, with how many arguments each takes.
DROPPED = {"-o": 1, "-c": 1, "-MF": 1, "-MT": 1, "-MD": 0}

checked, failed = 0, []
for entry in json.load(open(commands_file)):
    source = entry["file"]
    if "/tests/" in source or not any(folder in source for folder in FOLDERS) or not source.endswith(".cc"):
        continue
    arguments = shlex.split(entry["command"])
    options, i = [], 1
    while i < len(arguments):
        if arguments[i] in DROPPED:
            i += 1 + DROPPED[arguments[i]]
            continue
        if i == 1 and not arguments[i].startswith("-"):  # the compiler behind a launcher such as ccache
            i += 1
            continue
        options.append(arguments[i])
        i += 1
    checked += 1
    run = subprocess.run([clangxx, "-stdlib=libc++", "-fsyntax-only", "-Wno-unknown-warning-option", *options, source],
                         cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        failed.append(source)
        print(f"{source}:\n{run.stderr}", file=sys.stderr)

if checked < 25:
    sys.exit(f"check-libcxx: only {checked} sources found in {commands_file}")
if failed:
    sys.exit(f"check-libcxx: {len(failed)} of {checked} sources do not compile cleanly against libc++")
print(f"check-libcxx: all {checked} sources compile cleanly against libc++")
