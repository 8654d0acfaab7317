# shellcheck shell=bash
# Sourced by the benchmarks' scripts.

# bench_options OPTION VARIABLE ARGS...: the script's command line. --build DIR sets
# $build (the caller sets its default), OPTION N sets the variable named VARIABLE,
# -h/--help prints lines 2 to 19 of the script (its usage) and ends it; any other
# argument ends it with status 2.
bench_options() {
  local option=$1 variable=$2
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --build) build=$2; shift 2 ;;
      "$option") printf -v "$variable" '%s' "$2"; shift 2 ;;
      -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
      *) echo "${0##*/}: unknown option $1" >&2; exit 2 ;;
    esac
  done
}

# bench_build PROGRAM...: makes $build absolute and ends the script when one of its
# bin/PROGRAM is missing.
bench_build() {
  build=$(cd "$build" && pwd)
  local program
  for program in "$@"; do
    [ -e "$build/bin/$program" ] || { echo "${0##*/}: $build/bin/$program is missing; build $*" >&2; exit 1; }
  done
}

# start_hxboardd BUILD starts hxboardd (the default two boards) on HX_DEVICE_DIR and
# HX_SYSTEM_DIR, which the caller set to private folders, in the background, sets
# $daemon to its pid and returns once it answers; it ends the script when it does not
# start.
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
