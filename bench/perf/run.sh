#!/usr/bin/env bash
# Scrape times of `hxperf serve`, each beside its reference in the same run:
#
#   4 scrapes at once    with hxboardd answering (reference), then with hxboardd
#                        stopped (SIGSTOP): each scrape's time, in several rounds
#   1 scrape             with no other client (reference), then beside 64 clients
#                        that connected and say nothing
#
# The goals: each of the 4 scrapes answered within 2 s with the driver stopped (with
# helixor_up 0), and a scrape within 1 s beside the 64 silent clients.
#
# Starts its own hxboardd (the default two boards), registry and performance block
# name on private folders, and hxperf serve on a free loopback port; removes them at
# the end. Needs curl.
#
# Usage: bench/perf/run.sh [--build DIR] [--rounds N]
#   --build DIR    build tree with bin/hxboardd, bin/hxboardctl and bin/hxperf (default: ./build)
#   --rounds N     rounds of the 4 scrapes with the driver stopped (default 3)
set -euo pipefail
# shellcheck source=bench/hxboardd.sh
source "$(dirname "$0")/../hxboardd.sh"

build=build
rounds=3
bench_options --rounds rounds "$@"
bench_build hxboardd hxboardctl hxperf
command -v curl >/dev/null || { echo "run.sh: curl is missing (apt install curl)" >&2; exit 1; }

work=$(mktemp -d /tmp/hx-perf-bench-XXXXXX)
daemon=
server=
cleanup() {
  if [ -n "$daemon" ]; then kill -CONT "$daemon" 2>/dev/null || true; kill "$daemon" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if [ -n "$daemon" ]; then wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HX_DEVICE_DIR=$work/dev HX_SYSTEM_DIR=$work/system HX_REGISTRY_DIR=$work/registry
export HX_PERF_SHM_NAME=hx-perf-bench-$$
start_hxboardd "$build"
"$build/bin/hxperf" install >/dev/null

"$build/bin/hxperf" serve --listen 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
server=$!
url=
for _ in $(seq 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/metrics' "$work/serve.out" || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "run.sh: hxperf serve did not start: $(cat "$work/serve.err")" >&2; exit 1; }
port=${url#http://127.0.0.1:}
port=${port%/metrics}

# "SECONDS UP" of scrapes at once, one line each: curl's total time and helixor_up.
scrapes() {
  local n=$1 i pids=()
  for i in $(seq "$n"); do
    # One write per line, so that the lines of scrapes at once do not mix.
    (took=$(curl -sS --max-time 30 -o "$work/scrape.$i" -w '%{time_total}' "$url")
     printf '%s %s\n' "$took" "$(awk '$1 == "helixor_up" { print $2 }' "$work/scrape.$i")") &
    pids+=($!)
  done
  wait "${pids[@]}"
}

report() {  # label, then lines "SECONDS UP" on stdin
  awk -v label="$1" '{ t[NR] = $1; up = up (NR > 1 ? "," : "") $2; if ($1 > max) max = $1 }
    END { line = ""; for (i = 1; i <= NR; ++i) line = line sprintf(" %.3f", t[i]);
          printf "%-44s slowest %.3f s   each:%s   helixor_up %s\n", label, max, line, up }'
}

echo "hxperf serve at $url; $(nproc) processors"
scrapes 1 >/dev/null  # the first collection loads the extension
scrapes 4 | report "4 at once, driver answering (reference)"
kill -STOP "$daemon"
for round in $(seq "$rounds"); do
  scrapes 4 | report "4 at once, driver stopped, round $round"
done
kill -CONT "$daemon"
sleep 1  # the call the stop held up ends, the driver answers again
scrapes 1 | report "1 scrape, no other client (reference)"
fds=()
for _ in $(seq 64); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  fds+=("$fd")
done
sleep 0.2
scrapes 1 | report "1 scrape beside 64 silent clients"
for fd in "${fds[@]}"; do exec {fd}>&-; done
