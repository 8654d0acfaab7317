#!/usr/bin/env bash
# The provider's figures against their goals, each beside plain OpenSSL (its default
# provider, OPENSSL_CONF=/dev/null) in the same run, with their ratio and the goal:
#
#   six-keys  six RSA-2048 keys signed in turn in one process (hx_keys_in_turn,
#             EVP_PKEY_sign), sign/s                                     goal >= 0.9
#   oneshot   one signature in a new process (openssl dgst -sha256 -sign): wall time,
#             and the board requests it cost                   goal <= 3 requests
#   speed     openssl speed -elapsed rsa2048: sign/s (goal >= 0.95) and verify/s
#             (>= 0.8); and with -multi 8, sign/s                        goal >= 0.9
#   async     openssl speed -elapsed -async_jobs 32 rsa2048 in one process, sign/s,
#             against single-process OpenSSL   goal >= min(8, 0.6 x (processors - 1))
#   haproxy   haproxy, one thread, ssl-mode-async, the provider through OPENSSL_CONF:
#             TLS 1.3 and TLS 1.2 with an RSA key exchange (AES128-GCM-SHA256):
#             handshakes/s                   goal >= 3 (with 8 or more processors)
#   nginx     nginx with 1, 4 and 8 workers, TLS 1.3 and TLS 1.2 with an RSA key
#             exchange (AES128-GCM-SHA256): handshakes/s                goal >= 0.95
#   dh        openssl s_server, TLS 1.3 on ffdhe2048 (the clients offer only that
#             group): handshakes/s, the key pair and shared secret on the board
#             besides the signature; and with EnableHWAccel = 0           no goal
#
# Handshakes are full ones (openssl s_time -new), from several s_time clients at once
# (the count is printed) so that the server is the limit. "board requests" are the
# requests the boards answered while the provider's figure was measured.
#
# Starts its own hxboardd and registry (bench/provider/common.sh) and its servers on
# free local ports; removes everything at the end. Takes about 31 x --seconds + 20 s
# (about 4 minutes by default).
#
# Usage: bench/provider/goals.sh [--build DIR] [--seconds N] [--only LIST] [--clients N]
#                                [--oneshots N] [--workers LIST]
#   --build DIR     build tree with bin/ and lib/helixor/ (default: ./build)
#   --seconds N     length of each measurement (default 8)
#   --only LIST     the parts to run, by the names above, comma-separated (default: all)
#   --clients N     s_time clients at once against each server (default: 16 against
#                   haproxy, 4 + 2 per worker against nginx, 8 against s_server)
#   --oneshots N    one-shot signatures of each side (default 20)
#   --workers LIST  nginx's worker counts, comma-separated (default 1,4,8)
set -euo pipefail
# shellcheck source=bench/provider/common.sh
source "$(dirname "$0")/common.sh"

readonly kParts=six-keys,oneshot,speed,async,haproxy,nginx,dh
readonly kKeys=6
readonly kMulti=8
readonly kAsyncJobs=32
readonly kHaproxyClients=16
readonly kTls12Cipher=AES128-GCM-SHA256
readonly kDhGroup=ffdhe2048
readonly kDhClients=8

build=build
seconds=8
only=$kParts
clients=
oneshots=20
workers=1,4,8
haproxy=  # find_program sets them
nginx=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --oneshots) oneshots=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0"; exit 0 ;;
    *) echo "goals.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for part in ${only//,/ }; do
  case ",$kParts," in *",$part,"*) ;; *) echo "goals.sh: no part $part (parts: $kParts)" >&2; exit 2 ;; esac
done
selected() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
processors=$(nproc)

provider_bench_start hx_keys_in_turn

# The table: a figure with the provider beside OpenSSL's, their ratio and the goal.
printf '%s, %s processors, %s s per measurement\n\n' "$(openssl version)" "$processors" "$seconds"
printf '%-46s %10s %10s %7s %9s %-8s %s\n' "" "helixor" "openssl" "ratio" "goal" "" "board requests"

# ratio_row LABEL HELIXOR OPENSSL GOAL REQUESTS: GOAL is the least ratio, or "-".
ratio_row() {
  awk -v label="$1" -v value="$2" -v ref="$3" -v goal="$4" -v requests="$5" 'BEGIN {
    ratio = ref > 0 ? value / ref : 0
    verdict = goal == "-" ? "" : (ratio >= goal ? "met" : "NOT MET")
    printf "%-46s %10.1f %10.1f %7.3f %9s %-8s %s\n", label, value, ref, ratio,
      goal == "-" ? "-" : ">= " goal, verdict, requests }'
}

# bound_row LABEL HELIXOR OPENSSL MOST: a count whose goal is at most MOST.
bound_row() {
  awk -v label="$1" -v value="$2" -v ref="$3" -v most="$4" 'BEGIN {
    printf "%-46s %10.1f %10.1f %7s %9s %-8s\n", label, value, ref, "-", "<= " most, value <= most ? "met" : "NOT MET" }'
}

note() { printf '  %s\n' "$*"; }

# Single-process OpenSSL sign/s, once measured (the async part's reference).
plain_sign=

# The OpenSSL configuration of a side: "openssl" or "helixor".
conf_of() { if [ "$1" = helixor ]; then echo "$work/on.cnf"; else echo /dev/null; fi; }

six_keys() {
  local i run before requests
  local -A rate
  for i in $(seq "$kKeys"); do
    OPENSSL_CONF=/dev/null openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key$i.pem" \
      2>/dev/null || { echo "goals.sh: cannot make a key" >&2; exit 1; }
  done
  for run in openssl helixor; do
    before=$(board_requests)
    rate[$run]=$(OPENSSL_CONF=$(conf_of "$run") "$build/bin/hx_keys_in_turn" --seconds "$seconds" "$work"/key?.pem |
      awk '$1 == "sign/s" { print $2 }')
    [ -n "${rate[$run]}" ] || { echo "goals.sh: hx_keys_in_turn gave no rate ($run)" >&2; exit 1; }
    requests=$(( $(board_requests) - before ))  # the helixor side's, which comes last
  done
  ratio_row "$kKeys RSA-2048 keys in turn, one process, sign/s" "${rate[helixor]}" "${rate[openssl]}" 0.9 "$requests"
  note "($(awk -v r="$requests" -v rate="${rate[helixor]}" -v s="$seconds" 'BEGIN { printf "%.0f", r / (rate * s) }') board requests per signature)"
}

oneshot() {
  local i run t0 before
  local -A took=([openssl]=0 [helixor]=0) requests=([openssl]=0 [helixor]=0)
  printf 'message\n' >"$work/message"
  # The two sides in turn, so that whatever else the machine does weighs on both.
  for i in $(seq "$oneshots"); do
    for run in openssl helixor; do
      before=$(board_requests)
      t0=$EPOCHREALTIME
      OPENSSL_CONF=$(conf_of "$run") openssl dgst -sha256 -sign "$work/server.key" -out "$work/signature.$run" \
        "$work/message" || { echo "goals.sh: openssl dgst -sign failed ($run)" >&2; exit 1; }
      took[$run]=$(awk -v sum="${took[$run]}" -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { print sum + t1 - t0 }')
      requests[$run]=$(( requests[$run] + $(board_requests) - before ))
    done
  done
  OPENSSL_CONF=/dev/null openssl pkey -in "$work/server.key" -pubout -out "$work/server.pub"
  OPENSSL_CONF=/dev/null openssl dgst -sha256 -verify "$work/server.pub" -signature "$work/signature.helixor" \
    "$work/message" >/dev/null || { echo "goals.sh: the provider's one-shot signature does not verify" >&2; exit 1; }
  per() { awk -v total="$1" -v scale="$2" -v n="$oneshots" 'BEGIN { print scale * total / n }'; }
  ratio_row "one-shot dgst -sha256 -sign, ms per process" "$(per "${took[helixor]}" 1000)" \
    "$(per "${took[openssl]}" 1000)" - "${requests[helixor]}"
  bound_row "one-shot, board requests per signature" "$(per "${requests[helixor]}" 1)" \
    "$(per "${requests[openssl]}" 1)" 3
  note "($oneshots new processes of each side, in turn)"
}

# speed_rows MULTI: sign/s and verify/s of openssl speed with -multi MULTI.
speed_rows() {
  local multi=$1 rates sign verify plain_sign_m plain_verify before requests sign_goal verify_goal
  rates=$(OPENSSL_CONF=/dev/null openssl_speed -multi "$multi")
  read -r plain_sign_m plain_verify <<<"$rates"
  before=$(board_requests)
  rates=$(OPENSSL_CONF=$work/on.cnf openssl_speed -multi "$multi")
  read -r sign verify <<<"$rates"
  requests=$(( $(board_requests) - before ))
  if [ "$multi" = 1 ]; then
    plain_sign=$plain_sign_m sign_goal=0.95 verify_goal=0.8
  else
    sign_goal=0.9 verify_goal=-
  fi
  ratio_row "openssl speed rsa2048 -multi $multi, sign/s" "$sign" "$plain_sign_m" "$sign_goal" "$requests"
  ratio_row "openssl speed rsa2048 -multi $multi, verify/s" "$verify" "$plain_verify" "$verify_goal" ""
}

async_rows() {
  local rates sign before requests goal
  if [ -z "$plain_sign" ]; then
    rates=$(OPENSSL_CONF=/dev/null openssl_speed -multi 1)
    plain_sign=${rates%% *}
  fi
  before=$(board_requests)
  rates=$(OPENSSL_CONF=$work/on.cnf openssl_speed -async_jobs "$kAsyncJobs")
  sign=${rates%% *}
  requests=$(( $(board_requests) - before ))
  goal=$(awk -v n="$processors" 'BEGIN { g = 0.6 * (n - 1); if (g > 8) g = 8; print g }')
  ratio_row "openssl speed -async_jobs $kAsyncJobs, sign/s" "$sign" "$plain_sign" "$goal" "$requests"
  note "(the reference: OpenSSL in one process without -async_jobs; goal min(8, 0.6 x ($processors - 1)))"
}

# launch_haproxy CONF: haproxy, one thread, ssl-mode-async, OPENSSL_CONF=CONF, on
# $port, answering every request itself. Its files are in $work/haproxy.
# shellcheck disable=SC2317 # run by start_server
launch_haproxy() {
  local dir=$work/haproxy
  mkdir -p "$dir"
  server_log=$dir/haproxy.log
  cat "$work/server.key" "$work/server.crt" >"$dir/server.pem"
  cat >"$dir/haproxy.cfg" <<EOF
global
  nbthread 1
  ssl-mode-async
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 10s
  timeout server 10s
frontend tls
  bind 127.0.0.1:$port ssl crt $dir/server.pem
  http-request return status 200 content-type text/plain string ok
EOF
  OPENSSL_CONF=$1 "$haproxy" -db -f "$dir/haproxy.cfg" </dev/null >"$server_log" 2>&1 &
  server=$!
}

# tls_rows LABEL GOAL CLIENTS LAUNCHER ARG...: the server that `LAUNCHER CONF ARG...`
# starts, with OpenSSL alone and with the provider: two rows of handshakes/s from
# CLIENTS clients at once, TLS 1.3 and TLS 1.2 with an RSA key exchange.
tls_rows() {
  local label=$1 goal=$2 n=$3 launcher=$4 run before
  shift 4
  local -A rate requests
  for run in openssl helixor; do
    start_server "${launcher#launch_}" "$launcher" "$(conf_of "$run")" "$@"
    before=$(board_requests)
    rate[$run.13]=$(handshakes "$n")
    requests[$run.13]=$(( $(board_requests) - before ))
    before=$(board_requests)
    rate[$run.12]=$(handshakes "$n" -tls1_2 -cipher "$kTls12Cipher")
    requests[$run.12]=$(( $(board_requests) - before ))
    stop_server
  done
  ratio_row "$label, TLS 1.3 handshakes/s" "${rate[helixor.13]}" "${rate[openssl.13]}" "$goal" "${requests[helixor.13]}"
  ratio_row "$label, TLS 1.2 $kTls12Cipher" "${rate[helixor.12]}" "${rate[openssl.12]}" "$goal" "${requests[helixor.12]}"
}

haproxy_rows() {
  if ! find_program haproxy; then note "haproxy is not installed (Debian package haproxy): skipped"; return; fi
  local n=${clients:-$kHaproxyClients}
  tls_rows "haproxy, 1 thread, async" 3 "$n" launch_haproxy
  note "($n s_time clients at once; $("$haproxy" -v | awk 'NR == 1 { print $1, $3 }'))"
  [ "$processors" -ge 8 ] || note "(this machine has $processors processors: the goal is for 8 or more)"
}

nginx_rows() {
  if ! find_program nginx; then note "nginx is not installed (Debian package nginx): skipped"; return; fi
  local count n
  for count in ${workers//,/ }; do
    n=${clients:-$(( 4 + 2 * count ))}
    tls_rows "nginx, $count worker(s)" 0.95 "$n" launch_nginx "$count"
    note "($n s_time clients at once)"
  done
}

# shellcheck disable=SC2317 # run by start_server
# launch_dh_s_server CONF: openssl s_server with OPENSSL_CONF=CONF on $port taking
# $kDhGroup for TLS 1.3 (libssl's servers take a finite-field group only when named).
launch_dh_s_server() {
  OPENSSL_CONF=$1 openssl s_server -quiet -accept "127.0.0.1:$port" -key "$work/server.key" \
    -cert "$work/server.crt" -groups "x25519:$kDhGroup" </dev/null >/dev/null 2>&1 &
  server=$!
}

dh_rows() {
  local n=${clients:-$kDhClients} run before
  local -A rate requests
  # The clients offer the group alone, by their openssl.cnf (s_time takes no -groups).
  printf 'openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\nGroups = %s\n' \
    "$kDhGroup" >"$work/dh-client.cnf"
  # openssl alone; the provider with the board; the provider with EnableHWAccel = 0
  # (what the provider itself costs).
  for run in openssl helixor off; do
    case $run in
      openssl) start_server "openssl s_server" launch_dh_s_server /dev/null ;;
      helixor) start_server "openssl s_server" launch_dh_s_server "$work/on.cnf" ;;
      off) start_server "openssl s_server" launch_dh_s_server "$work/off.cnf" ;;
    esac
    before=$(board_requests)
    rate[$run]=$(client_conf=$work/dh-client.cnf handshakes "$n" -tls1_3)
    requests[$run]=$(( $(board_requests) - before ))
    stop_server
  done
  ratio_row "s_server, TLS 1.3 $kDhGroup handshakes/s" "${rate[helixor]}" "${rate[openssl]}" - "${requests[helixor]}"
  ratio_row "  the same, EnableHWAccel = 0" "${rate[off]}" "${rate[openssl]}" - "${requests[off]}"
  note "($n s_time clients at once; about $(awk -v r="${requests[helixor]}" -v rate="${rate[helixor]}" -v s="$seconds" 'BEGIN { printf "%.0f", r / (rate * s) }') board requests per handshake)"
}

selected six-keys && six_keys
selected oneshot && oneshot
if selected speed; then
  speed_rows 1
  speed_rows "$kMulti"
fi
selected async && async_rows
selected haproxy && haproxy_rows
selected nginx && nginx_rows
selected dh && dh_rows
exit 0
