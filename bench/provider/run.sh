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
# Between them, for OpenSSL alone and the provider with the board: six RSA-2048 keys
# signed in turn in one process (hx_keys_in_turn), with the board requests per
# signature, and one-shot signatures (a fresh `openssl pkeyutl -sign` process each),
# with the time and the board requests of each.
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
# shellcheck source=bench/hxboardd.sh
source "$(dirname "$0")/../hxboardd.sh"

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
build=$(cd "$build" && pwd)
libdir=$build/lib/helixor
for f in "$build/bin/hxboardd" "$build/bin/hxboardctl" "$build/bin/hxreg" "$build/bin/hx_handshake_stall" \
  "$build/bin/hx_keys_in_turn" "$libdir/helixor.so" "$libdir/libhxmodex.so"; do
  [ -e "$f" ] || { echo "run.sh: $f is missing; build hxboardd hxboardctl hxreg hx_handshake_stall hx_keys_in_turn helixor hxmodex" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hx-provider-bench-XXXXXX)
daemon=
server=
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
cleanup() {
  stop_server
  if [ -n "$daemon" ]; then
    kill -CONT "$daemon" 2>/dev/null || true
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

export HX_DEVICE_DIR=$work/dev HX_SYSTEM_DIR=$work/system HX_REGISTRY_DIR=$work/registry
start_hxboardd "$build"
"$build/bin/hxreg" set HKLM 'Software\Microsoft\Cryptography\Offload' ExpoOffload sz libhxmodex.so >/dev/null

# The provider's openssl.cnf, as docs/tls-offload.md gives it.
config() {
  cat <<EOF
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
alg_section = algorithm_sect
[provider_sect]
helixor = helixor_sect
default = default_sect
[helixor_sect]
module = $libdir/helixor.so
activate = 1
$1
[default_sect]
activate = 1
[algorithm_sect]
default_properties = ?provider=helixor
EOF
}
config "" >"$work/on.cnf"
config "EnableHWAccel = 0" >"$work/off.cnf"

key_ops() { "$build/bin/hxboardctl" stats total | awk '$1 == "keyOps" { print $2 }'; }

# "sign/s verify/s" of one openssl speed run.
speed() {
  local line
  line=$(openssl speed -elapsed -seconds "$seconds" -multi "$multi" rsa2048 2>/dev/null | grep '^rsa 2048 bits') ||
    { echo "run.sh: openssl speed failed" >&2; exit 1; }
  awk '{ print $(NF-1), $NF }' <<<"$line"
}

# TLS handshakes: a server key and certificate of the run's own, a server on a free
# local port per configuration, and s_time making new connections for --seconds.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.crt" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1 || { echo "run.sh: cannot make a server key" >&2; exit 1; }

# Whether the server $server, just started, completes a handshake on $port within 5 s
# (false as soon as it exits: its port was taken, say).
serving() {
  for _ in $(seq 50); do
    kill -0 "$server" 2>/dev/null || return 1
    if openssl s_client -connect "127.0.0.1:$port" </dev/null >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts s_server with the given OPENSSL_CONF on a free port; sets $server and $port.
start_server() {
  local conf=$1
  for _ in $(seq 20); do
    port=$(( 20000 + RANDOM % 40000 ))
    OPENSSL_CONF=$conf openssl s_server -quiet -accept "127.0.0.1:$port" -key "$work/server.key" \
      -cert "$work/server.crt" </dev/null >/dev/null 2>&1 &
    server=$!
    serving && return 0
    stop_server
  done
  echo "run.sh: openssl s_server did not start" >&2
  exit 1
}

if [ -z "$stall_only" ]; then
  printf 'openssl speed rsa2048, %s s per operation, %s process(es); %s\n' "$seconds" "$multi" "$(openssl version)"
  printf '%-26s %10s %10s %10s\n' "" "sign/s" "verify/s" "board ops"
  results=()
  for run in openssl helixor helixor-off; do
    before=$(key_ops)
    case $run in
      openssl) read -r sign verify < <(OPENSSL_CONF=/dev/null speed); label="openssl" ;;
      helixor) read -r sign verify < <(OPENSSL_CONF=$work/on.cnf speed); label="helixor" ;;
      helixor-off) read -r sign verify < <(OPENSSL_CONF=$work/off.cnf speed); label="helixor, offload off" ;;
    esac
    [ -n "$sign" ] || { echo "run.sh: openssl speed gave no rates for $label" >&2; exit 1; }
    printf '%-26s %10s %10s %10s\n' "$label" "$sign" "$verify" "$(( $(key_ops) - before ))"
    results+=("$sign")
  done
  awk -v plain="${results[0]}" -v board="${results[1]}" -v soft="${results[2]}" 'BEGIN {
    printf "sign/s ratio helixor / openssl: %.3f   (offload off: %.3f)\n", board / plain, soft / plain }'

  # The OpenSSL configuration of a run: OpenSSL alone, or the provider with the board.
  config_of() { if [ "$1" = openssl ]; then echo /dev/null; else echo "$work/on.cnf"; fi; }

  # Six keys in turn in one process: the board requests per signature count the
  # first signature of each key (checked before the timed part) too.
  turn_keys=()
  for i in 1 2 3 4 5 6; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/turn$i.key" 2>/dev/null ||
      { echo "run.sh: cannot make a key" >&2; exit 1; }
    turn_keys+=("$work/turn$i.key")
  done
  printf '\nsix RSA-2048 keys signed in turn in one process (hx_keys_in_turn, %s s)\n' "$seconds"
  printf '%-26s %10s %16s\n' "" "sign/s" "board ops/sign"
  turn=()
  for run in openssl helixor; do
    conf=$(config_of "$run")
    before=$(key_ops)
    out=$(OPENSSL_CONF=$conf "$build/bin/hx_keys_in_turn" --seconds "$seconds" "${turn_keys[@]}") ||
      { echo "run.sh: hx_keys_in_turn failed ($run)" >&2; exit 1; }
    ops=$(( $(key_ops) - before ))
    read -r count rate < <(awk '{ print $1, $(NF-1) }' <<<"$out")
    printf '%-26s %10s %16s\n' "$run" "$rate" "$(awk -v ops="$ops" -v n="$(( count + 6 ))" 'BEGIN { printf "%.2f", ops / n }')"
    turn+=("$rate")
  done
  awk -v plain="${turn[0]}" -v board="${turn[1]}" 'BEGIN { printf "six keys sign/s ratio helixor / openssl: %.3f\n", board / plain }'

  # One-shot signatures: a fresh process per signature, so whatever a process does
  # before its first signature counts in each.
  oneshots=20
  openssl dgst -sha256 -binary -out "$work/digest" "$work/on.cnf"
  printf '\none-shot signatures (%s fresh `openssl pkeyutl -sign` processes, RSA-2048)\n' "$oneshots"
  printf '%-26s %12s %16s\n' "" "ms/signature" "board ops/sign"
  for run in openssl helixor; do
    conf=$(config_of "$run")
    before=$(key_ops)
    start=$(date +%s.%N)
    for _ in $(seq "$oneshots"); do
      OPENSSL_CONF=$conf openssl pkeyutl -sign -inkey "$work/turn1.key" -pkeyopt digest:sha256 -in "$work/digest" \
        -out "$work/digest.sig" || { echo "run.sh: openssl pkeyutl failed ($run)" >&2; exit 1; }
    done
    end=$(date +%s.%N)
    ops=$(( $(key_ops) - before ))
    printf '%-26s %12s %16s\n' "$run" "$(awk -v s="$start" -v e="$end" -v n="$oneshots" 'BEGIN { printf "%.1f", (e - s) * 1000 / n }')" \
      "$(awk -v ops="$ops" -v n="$oneshots" 'BEGIN { printf "%.1f", ops / n }')"
  done

  # Handshakes per second of the running server, over the wall-clock time s_time took
  # (its own "real seconds" are whole seconds).
  handshakes() {
    local start end out
    start=$(date +%s.%N)
    out=$(OPENSSL_CONF=/dev/null openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" 2>/dev/null) ||
      { echo "run.sh: openssl s_time failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" '/ connections in .*s;/ { printf "%.1f", $1 / (end - start); found = 1 }
      END { if (!found) exit 1 }' <<<"$out" || { echo "run.sh: openssl s_time gave no count" >&2; exit 1; }
  }

  printf '\nTLS handshakes/s (openssl s_time -new, %s s, RSA-2048 server key)\n' "$seconds"
  printf '%-26s %12s %10s\n' "" "handshakes/s" "board ops"
  rates=()
  for run in openssl helixor; do
    case $run in
      openssl) start_server /dev/null; label="openssl" ;;
      helixor) start_server "$work/on.cnf"; label="helixor" ;;
    esac
    before=$(key_ops)
    rate=$(handshakes)
    stop_server
    printf '%-26s %12s %10s\n' "$label" "$rate" "$(( $(key_ops) - before ))"
    rates+=("$rate")
  done
  awk -v plain="${rates[0]}" -v board="${rates[1]}" 'BEGIN {
    printf "handshakes/s ratio helixor / openssl: %.3f\n", board / plain }'
fi

# The longest handshake with hxboardd stopped, beside the longest while it answers.
stall_figures() {
  local label=$1 before
  before=$(key_ops)
  printf '\n%s, hxboardd stopped for %s s (default call deadline)\n' "$label" "$stall"
  "$build/bin/hx_handshake_stall" --port "$port" --ca "$work/server.crt" --stop-pid "$daemon" --clients 4 \
    --steady 5 --stopped "$stall" --resumed 5 || echo "run.sh: handshakes failed ($label)" >&2
  printf 'board ops: %s\n' "$(( $(key_ops) - before ))"
}

printf '\nLongest TLS handshake while hxboardd is stopped (4 clients, TLS 1.3 and TLS 1.2 RSA in turn)\n'
start_server "$work/on.cnf"
stall_figures "openssl s_server, helixor"
stop_server

if nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null); then
  mkdir -p "$work/nginx"
  started=
  for _ in $(seq 20); do
    port=$(( 20000 + RANDOM % 40000 ))
    cat >"$work/nginx/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes 4;
# nginx clears its workers' environment: they need the private folders of this run.
env HX_DEVICE_DIR;
env HX_SYSTEM_DIR;
env HX_REGISTRY_DIR;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.crt;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / { return 200 "ok\n"; }
  }
}
EOF
    OPENSSL_CONF=$work/on.cnf "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
      </dev/null >/dev/null 2>&1 &
    server=$!
    if serving; then started=1; break; fi
    stop_server
  done
  [ -n "$started" ] || { echo "run.sh: nginx did not start: $(tail -3 "$work/nginx/error.log")" >&2; exit 1; }
  stall_figures "nginx, 4 workers, helixor"
  stop_server
else
  printf '\nnginx is not installed (Debian package nginx): its stall figures are skipped\n'
fi
