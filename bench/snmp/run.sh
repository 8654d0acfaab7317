#!/usr/bin/env bash
# Answer times of the board MIB through a real snmpd and hxagentx, with hxboardd
# answering (the reference) and with hxboardd stopped (SIGSTOP), side by side:
#
#   snmpget    one cell (hxKeyOps.0), several times
#   snmpwalk   the whole view
#
# The goal: with the driver stopped every request is still answered within snmpd's
# AgentX timeout (1 s, agentXTimeout's default), with the counters at 0, and the
# view stays registered (the last line gets the counter again once hxboardd runs).
#
# Starts its own hxboardd (the default two boards), snmpd (AgentX master on a private
# socket, a free loopback port) and hxagentx on private folders; removes them at the
# end. Needs Debian's snmpd and snmp.
#
# Usage: bench/snmp/run.sh [--build DIR] [--gets N]
#   --build DIR   build tree with bin/hxboardd, bin/hxboardctl, bin/hxagentx (default: ./build)
#   --gets N      snmpget requests in each state (default 5)
set -euo pipefail
# shellcheck source=bench/hxboardd.sh
source "$(dirname "$0")/../hxboardd.sh"
# shellcheck source=scripts/local_snmpd.sh
source "$(dirname "$0")/../../scripts/local_snmpd.sh"

build=build
gets=5
bench_options --gets gets "$@"
bench_build hxboardd hxboardctl hxagentx
for f in /usr/sbin/snmpd /usr/bin/snmpget /usr/bin/snmpwalk; do
  [ -x "$f" ] || { echo "run.sh: $f is missing (apt install snmpd snmp)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hx-snmp-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HX_DEVICE_DIR=$work/dev HX_SYSTEM_DIR=$work/system SNMP_PERSISTENT_DIR=$work/state SNMPCONFPATH=$work/conf MIBS=
mkdir -p "$SNMP_PERSISTENT_DIR" "$SNMPCONFPATH"
start_hxboardd "$build"
pids+=("$daemon")

start_snmpd "$work" "$work/snmpd.log" || { echo "run.sh: snmpd did not start: $(tail -3 "$work/snmpd.log")" >&2; exit 1; }
pids+=("$snmpd_pid")
agent=$snmpd_agent
"$build/bin/hxagentx" --foreground --agentx-socket "$work/agentx" --ping-interval 1 >"$work/hxagentx.log" 2>&1 &
pids+=("$!")

# A counter that is not 0, so that the answers tell the driver's value from the
# failure value.
"$build/bin/hxboardctl" wmi set HXD6W2K1 hxKeyOps=77 >/dev/null
view=.1.3.6.1.4.1.28807.4.1
cell=$view.2.1.3.0
for _ in $(seq 100); do
  snmpget -v2c -c public -On -r 0 -t 1 "$agent" "$view.1" 2>/dev/null | grep -q INTEGER && break
  sleep 0.1
done

# "SECONDS ANSWER" of one request; the tool waits 8 s, longer than snmpd for hxagentx.
timed() {
  local began answer took
  began=$(date +%s%N)
  answer=$("$@" 2>&1 | tail -1 | sed 's/.* = //')
  took=$(( ($(date +%s%N) - began) / 1000000 ))
  printf '%d.%03d %s\n' $((took / 1000)) $((took % 1000)) "$answer"
}
get() { timed snmpget -v2c -c public -On -r 0 -t 8 "$agent" "$cell"; }
walk() { timed snmpwalk -v2c -c public -On -r 0 -t 8 "$agent" "$view"; }

report() {  # label, then lines "SECONDS ANSWER" on stdin
  awk -v label="$1" '{ if ($1 > max) max = $1; $1 = ""; last = $0 }
    END { printf "%-44s slowest %.3f s over %d   last answer:%s\n", label, max, NR, last }'
}

echo "snmpd and hxagentx on $agent"
for _ in $(seq "$gets"); do get; done | report "snmpget hxKeyOps.0, driver answering"
walk | report "snmpwalk, driver answering"
kill -STOP "$daemon"
for _ in $(seq "$gets"); do get; done | report "snmpget hxKeyOps.0, driver stopped"
walk | report "snmpwalk, driver stopped"
kill -CONT "$daemon"
sleep 0.5
get | report "snmpget hxKeyOps.0 after the driver resumed"
