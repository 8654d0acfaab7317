# shellcheck shell=bash
# Sourced by the benchmarks' scripts: start_hxboardd BUILD starts hxboardd (the
# default two boards) on HX_DEVICE_DIR and HX_SYSTEM_DIR, which the caller set to
# private folders, in the background, sets $daemon to its pid and returns once it
# answers; it ends the script when it does not start.
start_hxboardd() {
  local build=$1
  mkdir -p "$HX_DEVICE_DIR"
  "$build/bin/hxboardd" --foreground --device-dir "$HX_DEVICE_DIR" --system-dir "$HX_SYSTEM_DIR" >/dev/null 2>&1 &
  # shellcheck disable=SC2034 # the caller reads it
  daemon=$!
  for _ in $(seq 100); do
    "$build/bin/hxboardctl" list >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "${0##*/}: hxboardd did not start" >&2
  exit 1
}
