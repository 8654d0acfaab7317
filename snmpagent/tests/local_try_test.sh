#!/usr/bin/env bash
# local_try_test.sh BUILD_DIR SOURCE_DIR: runs the "complete local try" of docs/snmp.md
# as a reader would (its first sh block, then the block that stops it), in a private
# folder and on a free port, and checks that the walk shows the boards and that the
# stop step leaves no process running and no folder behind.
set -euo pipefail

build=$(cd "$1" && pwd)
doc=$2/docs/snmp.md
work=$(mktemp -d)
cleanup() {
  # Whatever the try left running has the private folder in its command line.
  for pid in $(pgrep -f "$work" || true); do kill -TERM "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The sh blocks that follow the try's paragraph: the try, then its stop step.
awk '/^A complete local try/ { found = 1 }
     found && /^```sh$/ { block++; inside = 1; next }
     inside && /^```$/ { inside = 0; next }
     inside { print > (dir "/block" block ".sh") }' dir="$work" "$doc"
[ -s "$work/block1.sh" ] || fail "docs/snmp.md has no sh block after \"A complete local try\""
[ -s "$work/block2.sh" ] || fail "docs/snmp.md's local try has no sh block that stops it"
grep -q 'kill' "$work/block2.sh" || fail "the local try's second block stops nothing"

# A UDP port nobody has bound (/proc/net/udp lists them in hex).
port=
for candidate in $(shuf -i 20000-60000 -n 50); do
  hex=$(printf ':%04X ' "$candidate")
  if ! grep -q "$hex" /proc/net/udp /proc/net/udp6 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free UDP port"

mkdir "$work/run" "$work/tmp"
ln -s "$build" "$work/run/build"
sed -i "s/16161/$port/g" "$work/block1.sh" "$work/block2.sh"
# mktemp -d of the try makes its folder here, where the test can see it go.
(cd "$work/run" && TMPDIR=$work/tmp timeout 60 bash -c "set -e; . '$work/block1.sh'; . '$work/block2.sh'") \
  >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "the local try did not run to its end"; }

grep -qF 'HELIXOR-BOARD-MIB::hxBoardCount = INTEGER: 2' "$work/out" || { cat "$work/out" >&2; fail "no board count"; }
grep -qF 'HELIXOR-BOARD-MIB::hxDevName.1 = STRING: "HX610 in slot 4"' "$work/out" ||
  { cat "$work/out" >&2; fail "no board names"; }
[ -z "$(ls -A "$work/tmp")" ] || { ls -la "$work/tmp" >&2; fail "the stop step left the try's folder behind"; }
left=$(pgrep -f "$work" || true)
[ -z "$left" ] || { ps -o pid,args -p $left >&2; fail "the stop step left processes running"; }
echo "local try: the walk shows both boards; nothing left behind"
