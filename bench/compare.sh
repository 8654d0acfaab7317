#!/usr/bin/env bash
# Compares two builds of the suite (say, before and after a change) on the
# benchmark programs, in one run on one machine: each round runs every program of
# the first build and then of the second, so that whatever else the machine does
# weighs on both alike. Prints, per benchmark, the median real time of each build
# over the rounds and their ratio (after / before; above 1 is slower).
#
#   bench_hxboardd      the driver's round trips, beside a bare Unix socket and OpenSSL
#   hxmodex_bench       the offload library, beside OpenSSL
#   capi_bench          the CryptoAPI stand-in, beside OpenSSL
#   hxdiag_capi_bench   the diagnostics program's CryptoAPI test, beside OpenSSL
#
# A program that either build lacks is left out, and the script says so.
#
# Usage: bench/compare.sh --before DIR --after DIR [--rounds N] [--filter REGEX]
#   --before DIR    the first build tree (with bin/)
#   --after DIR     the second build tree
#   --rounds N      rounds of every program (default 3)
#   --filter REGEX  only the benchmarks whose names match (Google Benchmark's filter)
set -euo pipefail

before=
after=
rounds=3
filter=.
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$before" ] && [ -n "$after" ] || { echo "compare.sh: --before and --after are both needed" >&2; exit 2; }
case "$rounds" in '' | *[!0-9]* | 0) echo "compare.sh: --rounds takes a whole number above 0" >&2; exit 2 ;; esac
before=$(cd "$before" && pwd)
after=$(cd "$after" && pwd)

work=$(mktemp -d /tmp/hx-bench-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

programs=()
for program in bench_hxboardd hxmodex_bench capi_bench hxdiag_capi_bench; do
  if [ -x "$before/bin/$program" ] && [ -x "$after/bin/$program" ]; then
    programs+=("$program")
  else
    echo "compare.sh: $program is not in both builds; left out" >&2
  fi
done
[ ${#programs[@]} -gt 0 ] || { echo "compare.sh: no benchmark program in both builds" >&2; exit 1; }

for round in $(seq "$rounds"); do
  for program in "${programs[@]}"; do
    for side in before after; do
      tree=$before
      [ "$side" = after ] && tree=$after
      echo "== round $round/$rounds: $program ($side)" >&2
      # JSON on stdout: a program that runs its benchmarks in several phases writes
      # one document per phase.
      "$tree/bin/$program" --benchmark_filter="$filter" --benchmark_format=json \
        >"$work/$program.$side.$round.json" 2>"$work/$program.$side.$round.log" ||
        { echo "compare.sh: $tree/bin/$program failed:" >&2; tail -5 "$work/$program.$side.$round.log" >&2; exit 1; }
    done
  done
done

python3 - "$work" <<'EOF'
import glob, json, os, statistics, sys

work = sys.argv[1]
times = {}  # (program, benchmark) -> side -> [real time in ns]
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
for path in sorted(glob.glob(os.path.join(work, "*.json"))):
    program, side, _round, _ext = os.path.basename(path).rsplit(".", 3)
    with open(path) as f:
        text = f.read()
    documents, at = [], 0
    while (at := text.find("{", at)) >= 0:
        document, at = json.JSONDecoder().raw_decode(text, at)
        documents.append(document)
    for b in (b for d in documents for b in d.get("benchmarks", [])):
        if b.get("run_type") == "aggregate":
            continue
        ns = b["real_time"] * scale[b.get("time_unit", "ns")]
        times.setdefault((program, b["name"]), {}).setdefault(side, []).append(ns)

def shown(ns):
    for unit, factor in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= factor:
            return f"{ns / factor:.3g} {unit}"
    return f"{ns:.3g} ns"

print(f"{'benchmark':<64} {'before':>10} {'after':>10} {'after/before':>12}")
for (program, name), sides in times.items():
    if "before" not in sides or "after" not in sides:
        continue
    b, a = statistics.median(sides["before"]), statistics.median(sides["after"])
    print(f"{program + ' ' + name:<64} {shown(b):>10} {shown(a):>10} {a / b:>12.2f}")
EOF
