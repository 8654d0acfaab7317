#!/usr/bin/env python3
"""Runs clang-tidy over the product sources of a build's compile_commands.json, in
parallel, with clang's thread-safety analysis (-Wthread-safety) as errors, skipping
files whose analysis is cached: a file whose preprocessed text, compile command,
clang-tidy version and .clang-tidy are unchanged since it last passed is not analysed
again. Exits non-zero when any file has a finding.

    run_tidy.py BUILD_DIR [-j JOBS] [FILE...]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Test, benchmark and fuzzing code is left out: the product is what ships.
SKIPPED = ("/tests/", "/bench/", "/fuzz/", "/build", "_autogen/")


def product(entry):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    return path.startswith(TOP + os.sep) and not any(s in path for s in SKIPPED)


def configs():
    for folder, subfolders, files in os.walk(TOP):
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and not d.startswith("build")]
        if ".clang-tidy" in files:
            yield os.path.join(folder, ".clang-tidy")


def preprocessed(entry):
    """The compile command turned into one that preprocesses to standard output."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c" or a.startswith("-o"):
            continue
        if a == "ccache":
            continue
        out.append(a)
    result = subprocess.run(out + ["-E", "-o", "-"], cwd=entry["directory"], capture_output=True)
    return result.stdout if result.returncode == 0 else None


def key(entry, salt):
    text = preprocessed(entry)
    if text is None:
        return None
    h = hashlib.sha256(salt)
    h.update(json.dumps(entry, sort_keys=True).encode())
    h.update(text)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()

    with open(os.path.join(options.build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if product(e)]
    if options.files:
        wanted = {os.path.realpath(p) for p in options.files}
        entries = [e for e in entries if os.path.realpath(os.path.join(e["directory"], e["file"])) in wanted]

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True).stdout
    # What decides a file's findings besides its own text: the tool, every .clang-tidy
    # of the tree (folders refine the top one) and this script's way of calling it.
    salt = version
    for config in sorted(configs()) + [os.path.abspath(__file__)]:
        with open(config, "rb") as f:
            salt += config.encode() + f.read()
    cache = os.path.join(options.build, "tidy-cache")
    os.makedirs(cache, exist_ok=True)

    def analyse(entry):
        k = key(entry, salt)
        if k and os.path.exists(os.path.join(cache, k)):
            return entry["file"], True, ""
        # The compiler's own warnings are the build's business (-Werror there): here
        # they stay warnings, which the check list filters out. Except clang's
        # thread-safety analysis, which only clang has: a lock not held where a field
        # or function wants it, or two locks taken out of their order, is an error.
        thread_safety = ["-Wthread-safety", "-Wthread-safety-beta", "-Werror=thread-safety",
                         "-Werror=thread-safety-beta"]
        result = subprocess.run(["clang-tidy", "-p", options.build, "--quiet", "--extra-arg=-Wno-error"] +
                                [f"--extra-arg={flag}" for flag in thread_safety] + [entry["file"]],
                                capture_output=True, text=True)
        report = (result.stdout + result.stderr).strip()
        # clang-tidy counts suppressed warnings on stderr; a finding fails the run.
        passed = result.returncode == 0 and "warning:" not in report and "error:" not in report
        if passed and k:
            open(os.path.join(cache, k), "w").close()
        return entry["file"], passed, report

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for done, (name, passed, report) in enumerate(pool.map(analyse, entries), 1):
            if not passed:
                failed += 1
                print(report, flush=True)
            if done % 25 == 0 or done == len(entries):
                print(f"clang-tidy: {done}/{len(entries)} files, {failed} with findings", file=sys.stderr, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
