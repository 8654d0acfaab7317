#!/usr/bin/env bash
# RSA-2048 sign/s and verify/s of `openssl speed`, and TLS handshakes per second of an
# `openssl s_server` with an RSA-2048 key (`openssl s_time -new`, a new full handshake
# per connection, TLS 1.3), side by side in one run:
#
#   openssl            OpenSSL alone (its default provider)
#   helixor            the helixor provider, the board computing every exponentiation
#   helixor, offload   the helixor provider with EnableHWAccel = 0 in its openssl.cnf
#     off              section: OpenSSL computes behind the provider
#
# The handshakes' client is plain OpenSSL in every run; only the server changes.
#
# Then the longest handshake while hxboardd is stopped (SIGSTOP for --stall seconds,
# SIGCONT after), beside the longest while it answers, in the same run: four clients
# handshaking one after another with an `openssl s_server` with the provider, and with
# nginx (4 workers, the provider through OPENSSL_CONF) when it is installed. The
# server keeps the default driver call deadline (5 s), as an installation does.
#
# Starts its own hxboardd (the default two boards) on a private device folder and a
# private registry with "ExpoOffload" = "libhxmodex.so"; removes both at the end.
# Rates are wall-clock (openssl speed -elapsed): the board's time is not this
# process's CPU time.
#
# Usage: bench/provider/run.sh [--build DIR] [--seconds N] [--multi N] [--stall N]
#   --build DIR    build tree with bin/hxboardd and lib/helixor/ (default: ./build)
#   --seconds N    length of each of openssl speed's and s_time's runs (default 10)
#   --multi N      openssl speed -multi N: N processes at once (default 1)
#   --stall N      how long hxboardd stays stopped (default 8)
#   --stall-only   only the figures with hxboardd stopped
set -euo pipefail
# shellcheck source=bench/provider/common.sh
source "$(dirname "$0")/common.sh"

build=build
seconds=10
multi=1
stall=8
stall_only=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --multi) multi=$2; shift 2 ;;
    --stall) stall=$2; shift 2 ;;
    --stall-only) stall_only=1; shift ;;
    -h|--help) sed -n '2,29p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
provider_bench_start hx_handshake_stall

if [ -z "$stall_only" ]; then
  printf 'openssl speed rsa2048, %s s per operation, %s process(es); %s\n' "$seconds" "$multi" "$(openssl version)"
  printf '%-26s %10s %10s %10s\n' "" "sign/s" "verify/s" "board ops"
  results=()
  for run in openssl helixor helixor-off; do
    before=$(board_requests)
    case $run in
      openssl) read -r sign verify < <(OPENSSL_CONF=/dev/null openssl_speed -multi "$multi"); label="openssl" ;;
      helixor) read -r sign verify < <(OPENSSL_CONF=$work/on.cnf openssl_speed -multi "$multi"); label="helixor" ;;
      helixor-off)
        read -r sign verify < <(OPENSSL_CONF=$work/off.cnf openssl_speed -multi "$multi")
        label="helixor, offload off" ;;
    esac
    [ -n "$sign" ] || { echo "run.sh: openssl speed gave no rates for $label" >&2; exit 1; }
    printf '%-26s %10s %10s %10s\n' "$label" "$sign" "$verify" "$(( $(board_requests) - before ))"
    results+=("$sign")
  done
  awk -v plain="${results[0]}" -v board="${results[1]}" -v soft="${results[2]}" 'BEGIN {
    printf "sign/s ratio helixor / openssl: %.3f   (offload off: %.3f)\n", board / plain, soft / plain }'

  printf '\nTLS handshakes/s (openssl s_time -new, %s s, RSA-2048 server key)\n' "$seconds"
  printf '%-26s %12s %10s\n' "" "handshakes/s" "board ops"
  rates=()
  for run in openssl helixor; do
    case $run in
      openssl) start_server "openssl s_server" launch_s_server /dev/null; label="openssl" ;;
      helixor) start_server "openssl s_server" launch_s_server "$work/on.cnf"; label="helixor" ;;
    esac
    before=$(board_requests)
    rate=$(handshakes 1)
    stop_server
    printf '%-26s %12s %10s\n' "$label" "$rate" "$(( $(board_requests) - before ))"
    rates+=("$rate")
  done
  awk -v plain="${rates[0]}" -v board="${rates[1]}" 'BEGIN {
    printf "handshakes/s ratio helixor / openssl: %.3f\n", board / plain }'
fi

# The longest handshake with hxboardd stopped, beside the longest while it answers.
stall_figures() {
  local label=$1 before
  before=$(board_requests)
  printf '\n%s, hxboardd stopped for %s s (default call deadline)\n' "$label" "$stall"
  "$build/bin/hx_handshake_stall" --port "$port" --ca "$work/server.crt" --stop-pid "$daemon" --clients 4 \
    --steady 5 --stopped "$stall" --resumed 5 || echo "run.sh: handshakes failed ($label)" >&2
  printf 'board ops: %s\n' "$(( $(board_requests) - before ))"
}

printf '\nLongest TLS handshake while hxboardd is stopped (4 clients, TLS 1.3 and TLS 1.2 RSA in turn)\n'
start_server "openssl s_server" launch_s_server "$work/on.cnf"
stall_figures "openssl s_server, helixor"
stop_server

if find_program nginx; then
  start_server nginx launch_nginx "$work/on.cnf" 4
  stall_figures "nginx, 4 workers, helixor"
  stop_server
else
  printf '\nnginx is not installed (Debian package nginx): its stall figures are skipped\n'
fi
