# shellcheck shell=bash
# Sourced by bench/provider/run.sh and goals.sh: what both measure with. The caller
# sets $build and $seconds, then calls provider_bench_start; everything it makes goes
# in a private folder ($work) that the script's end removes, with the servers and
# hxboardd it started.
#
#   $work/on.cnf     the provider's openssl.cnf, as docs/tls-offload.md gives it
#   $work/off.cnf    the same with EnableHWAccel = 0 (OpenSSL computes behind the provider)
#   $work/server.key, server.crt   an RSA-2048 key and certificate of the run's own
#
# OPENSSL_CONF=/dev/null is OpenSSL alone (its default provider). Every client is
# plain OpenSSL; only the server's configuration changes.
# shellcheck disable=SC2154 # $build and $seconds are the caller's
# shellcheck source=bench/hxboardd.sh
source "$(dirname "${BASH_SOURCE[0]}")/../hxboardd.sh"

# How many free ports a server tries before the script gives up.
readonly kPortTries=20

# The provider's openssl.cnf with the given line(s) in its section.
provider_config() {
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

# provider_bench_start PROGRAM...: checks that the build has bin/PROGRAM (and
# hxboardd, hxboardctl, hxreg, the provider and the offload library), then makes
# $work, starts hxboardd (the default two boards) on a private device folder and a
# private registry with "ExpoOffload" = "libhxmodex.so", and writes the files above.
provider_bench_start() {
  bench_build hxboardd hxboardctl hxreg "$@"
  libdir=$build/lib/helixor
  local f
  for f in "$libdir/helixor.so" "$libdir/libhxmodex.so"; do
    [ -e "$f" ] || { echo "${0##*/}: $f is missing; build helixor hxmodex" >&2; exit 1; }
  done
  work=$(mktemp -d /tmp/hx-provider-bench-XXXXXX)
  daemon=
  server=
  trap provider_bench_cleanup EXIT
  trap 'exit 130' INT TERM
  export HX_DEVICE_DIR=$work/dev HX_SYSTEM_DIR=$work/system HX_REGISTRY_DIR=$work/registry
  start_hxboardd "$build"
  "$build/bin/hxreg" set HKLM 'Software\Microsoft\Cryptography\Offload' ExpoOffload sz libhxmodex.so >/dev/null
  provider_config "" >"$work/on.cnf"
  provider_config "EnableHWAccel = 0" >"$work/off.cnf"
  OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/server.key" \
    -out "$work/server.crt" -days 1 -subj /CN=localhost >/dev/null 2>&1 ||
    { echo "${0##*/}: cannot make a server key" >&2; exit 1; }
}

provider_bench_cleanup() {
  stop_server
  if [ -n "$daemon" ]; then
    kill -CONT "$daemon" 2>/dev/null || true
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# The key operations the boards have done so far: keyOps counts every key request
# (RSA, DSA) and every math request (modular arithmetic) a board answered, keyErrs
# every one it failed. Random-number and packet requests are not counted here.
board_requests() {
  "$build/bin/hxboardctl" stats total | awk '$1 == "keyOps" || $1 == "keyErrs" { n += $2 } END { print n + 0 }'
}

# openssl_speed ARG...: "sign/s verify/s" of `openssl speed -elapsed -seconds
# $seconds ARG... rsa2048` under the caller's OPENSSL_CONF.
openssl_speed() {
  local line
  line=$(openssl speed -elapsed -seconds "$seconds" "$@" rsa2048 2>/dev/null | grep '^rsa 2048 bits') ||
    { echo "${0##*/}: openssl speed $* failed" >&2; exit 1; }
  awk '{ print $(NF-1), $NF }' <<<"$line"
}

# Whether the server $server, just started, completes a handshake on $port within 5 s
# (false as soon as it exits: its port was taken, say).
serving() {
  for _ in $(seq 50); do
    kill -0 "$server" 2>/dev/null || return 1
    if OPENSSL_CONF=/dev/null openssl s_client -connect "127.0.0.1:$port" </dev/null >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

stop_server() {
  if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}

# start_server NAME LAUNCHER ARG...: picks a free local port ($port) and runs
# LAUNCHER ARG..., which starts the server on it in the background and sets $server;
# returns once it serves. NAME is for the message when it never does.
start_server() {
  local name=$1
  shift
  server_log=
  for _ in $(seq "$kPortTries"); do
    port=$(( 20000 + RANDOM % 40000 ))
    "$@"
    serving && return 0
    stop_server
  done
  echo "${0##*/}: $name did not start${server_log:+: $(tail -3 "$server_log" 2>/dev/null)}" >&2
  exit 1
}

# launch_s_server CONF: openssl s_server with OPENSSL_CONF=CONF on $port.
launch_s_server() {
  OPENSSL_CONF=$1 openssl s_server -quiet -accept "127.0.0.1:$port" -key "$work/server.key" \
    -cert "$work/server.crt" </dev/null >/dev/null 2>&1 &
  server=$!
}

# launch_nginx CONF WORKERS: nginx with OPENSSL_CONF=CONF and WORKERS worker
# processes on $port, TLS 1.2 and 1.3 with OpenSSL's HIGH ciphers (RSA key exchange
# among them), answering every request itself. Its files are in $work/nginx.
launch_nginx() {
  local conf=$1 workers=$2 dir=$work/nginx
  mkdir -p "$dir"
  server_log=$dir/error.log
  cat >"$dir/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes $workers;
# nginx clears its workers' environment: they need the private folders of this run.
env HX_DEVICE_DIR;
env HX_SYSTEM_DIR;
env HX_REGISTRY_DIR;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.crt;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ciphers HIGH:!aNULL:!MD5;
    location / { return 200 "ok\n"; }
  }
}
EOF
  OPENSSL_CONF=$conf "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null >/dev/null 2>&1 &
  server=$!
}

# find_program NAME: sets $NAME to the program's path (also from /usr/sbin); false
# when it is not installed.
find_program() {
  local path
  path=$(command -v "$1" || ls "/usr/sbin/$1" 2>/dev/null) || return 1
  printf -v "$1" '%s' "$path"
}

# handshakes CLIENTS ARG...: new full handshakes per second with the server on $port,
# CLIENTS `openssl s_time -new ARG...` at once (plain OpenSSL) for $seconds each: the
# sum of their handshakes over the wall-clock time from the first's start to the
# last's end (s_time's own "real seconds" are whole seconds). The clients read
# $client_conf as their openssl.cnf when it is set (/dev/null otherwise).
handshakes() {
  local clients=$1 start end i failed=
  shift
  local -a pids=()
  start=$(date +%s.%N)
  for i in $(seq "$clients"); do
    OPENSSL_CONF=${client_conf:-/dev/null} openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" "$@" \
      >"$work/s_time.$i" 2>&1 </dev/null &
    pids+=("$!")
  done
  for i in "${pids[@]}"; do wait "$i" || failed=1; done
  end=$(date +%s.%N)
  [ -z "$failed" ] || { echo "${0##*/}: openssl s_time $* failed: $(tail -2 "$work/s_time.1")" >&2; exit 1; }
  for i in $(seq "$clients"); do cat "$work/s_time.$i"; done |
    awk -v start="$start" -v end="$end" -v clients="$clients" '
      / connections in .*s;/ { n += $1; found++ }
      END { if (found != clients) exit 1; printf "%.1f", n / (end - start) }' ||
    { echo "${0##*/}: openssl s_time gave no count" >&2; exit 1; }
}
