#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR: builds the Debian packages from the build tree
# (cpack, into a private folder): helixor, which needs no Qt, and helixor-desktop.
# It checks their contents and lintian, verifies the systemd units and their exposure
# figures and the alerting rules, checks the manual pages against the programs'
# --help, builds a C program against the headers and libraries with pkg-config, and
# runs the packaged hxboardd, hxdiag, hxdiag-desktop, hxperf, hxagentx (with a real
# snmpd) and provider from unpacked copies on a private device folder and registry,
# each service as its unit confines it (unit_sandbox.py). It installs nothing into the
# machine.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
# The services run as unprivileged ids (below) and must reach their programs.
chmod 0711 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
expect_in() { # FILE TEXT WHAT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$3: \"$2\" missing"; }
}

# Nothing from the caller's environment may point the programs elsewhere.
unset HX_LIB_DIR HX_DEVICE_DIR HX_SYSTEM_DIR HX_REGISTRY_DIR HX_OS_VERSION OPENSSL_CONF OPENSSL_MODULES

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] ||
  fail "the package is laid out for /usr, this build folder for $prefix: configure it with -DCMAKE_INSTALL_PREFIX=/usr"

step "building the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$work/out/helixor_${version}_${arch}.deb
[ -f "$deb" ] || { ls -la "$work/out" >&2; fail "no helixor_${version}_${arch}.deb"; }
# helixor-desktop comes from a build with the desktop front end (HX_BUILD_GUI).
desktop_deb=$work/out/helixor-desktop_${version}_${arch}.deb
desktop_root=$work/desktop-root
packages=("$deb")
if [ "$(sed -n 's/^HX_BUILD_GUI:BOOL=//p' "$build/CMakeCache.txt")" = OFF ]; then
  echo "SKIPPED: helixor-desktop (this build has no desktop front end: HX_BUILD_GUI=OFF)"
  desktop_deb=
else
  [ -f "$desktop_deb" ] || { ls -la "$work/out" >&2; fail "no helixor-desktop_${version}_${arch}.deb"; }
  packages+=("$desktop_deb")
fi
[ "$(ls "$work/out"/*.deb | wc -l)" = ${#packages[@]} ] ||
  { ls -la "$work/out" >&2; fail "more packages than helixor and helixor-desktop"; }

step "contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
expected=(
  usr/bin/hxboardd usr/bin/hxboardctl usr/bin/hxdiag usr/bin/hxperf usr/bin/hxagentx usr/bin/hxreg
  usr/lib/helixor/libhxmodex.so usr/lib/helixor/libhxd6pm.so usr/lib/helixor/libtmx_hx.so
  usr/lib/helixor/libhxagent.so usr/lib/helixor/helixor.so
  usr/include/hx/offload/hxmodex.h usr/include/hx/perf/hxd6pm.h usr/include/hx/mgmt/tmx_hx.h
  usr/include/hx/snmpagent/snmp.h usr/lib/helixor/libhxsnmputil.so
  usr/lib/$triplet/pkgconfig/helixor-offload.pc usr/lib/$triplet/pkgconfig/helixor-perf.pc
  usr/lib/$triplet/pkgconfig/helixor-mgmt.pc usr/lib/$triplet/pkgconfig/helixor-snmpagent.pc
  usr/share/snmp/mibs/HELIXOR-BOARD-MIB.txt
  usr/lib/systemd/system/hxboardd.service usr/lib/systemd/system/hxagentx.service
  usr/lib/systemd/system/hxperf.service
  etc/helixor/hxboardd.toml etc/helixor/openssl-helixor.cnf etc/default/hxperf
  usr/share/man/man8/hxboardd.8.gz usr/share/man/man8/hxboardctl.8.gz usr/share/man/man8/hxagentx.8.gz
  usr/share/man/man1/hxdiag.1.gz usr/share/man/man1/hxperf.1.gz usr/share/man/man1/hxreg.1.gz
  usr/share/helixor/examples/snmpd-helixor.conf usr/share/helixor/examples/helixor-alerts.yml
  usr/share/helixor/examples/prometheus-helixor.yml usr/share/helixor/examples/grafana-helixor.json
  usr/share/helixor/examples/snmp_exporter/generator.yml usr/share/helixor/examples/snmp_exporter/snmp.yml
  usr/share/doc/helixor/copyright usr/share/doc/helixor/changelog.gz usr/share/doc/helixor/README.md
  usr/share/doc/helixor/docs/hxboardd.md usr/share/doc/helixor/docs/snmp.md usr/share/doc/helixor/diag/README.md
)
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
# Every document a packaged document names (a .md or .png path: the README's from the
# top of the checkout, the others' from their own folder) is in the package.
docdir=$root/usr/share/doc/helixor
while IFS= read -r document; do
  for named in $(grep -oE '[A-Za-z0-9_./-]+\.(md|png)' "$document" | grep -v '^/' | sort -u); do
    [ -f "$(dirname "$document")/$named" ] || [ -f "$docdir/$named" ] ||
      fail "${document#"$root"} names $named, which the package does not have"
  done
done < <(find "$docdir" -name '*.md')
# OpenSSL finds the provider in its own folder; the link leads back to the suite's.
provider_link=$root/usr/lib/$triplet/ossl-modules/helixor.so
[ -L "$provider_link" ] || fail "no provider link in OpenSSL's provider folder"
[ "$(readlink -f "$provider_link")" = "$root/usr/lib/helixor/helixor.so" ] ||
  fail "the provider link leads to $(readlink "$provider_link")"
[ "$(readlink "$root/usr/lib/helixor/drivers")" = /var/lib/helixor/drivers ] ||
  fail "/usr/lib/helixor/drivers is no link to the driver's state folder"
# Nothing of the build tree's tests and tools.
if dpkg-deb -c "$deb" | grep -E '_test|render_pages|/usr/local/|fuzz'; then fail "build-only files packaged"; fi
printf '/etc/default/hxperf\n/etc/helixor/hxboardd.toml\n/etc/helixor/openssl-helixor.cnf\n' >"$work/conffiles.expected"
sort "$work/control/conffiles" | diff -u "$work/conffiles.expected" - || fail "conffiles"
dpkg-deb -f "$deb" Depends >"$work/depends"
for dependency in adduser libssl3 libsnmp40 libc6; do
  expect_in "$work/depends" "$dependency" "Depends"
done
# A TLS server or a monitored host installs helixor without a desktop stack: nothing
# in it needs Qt, and the desktop program is not in it.
if grep -i 'qt' "$work/depends"; then fail "helixor depends on Qt"; fi
[ ! -e "$root/usr/bin/hxdiag-desktop" ] || fail "helixor carries the desktop program"
while IFS= read -r -d '' file; do
  if file -b "$file" | grep -q '^ELF' && readelf -d "$file" | grep -E 'NEEDED.*lib(Qt|GL|X11|xcb)'; then
    fail "helixor's /${file#"$root"/} links a desktop library"
  fi
done < <(find "$root" -type f -print0)

# helixor-desktop: hxdiag-desktop, its manual page and the package's documents, on
# helixor of the same version.
mkdir -p "$desktop_root/usr/share/man/man1"
if [ -n "$desktop_deb" ]; then
  dpkg-deb -x "$desktop_deb" "$desktop_root"
  (cd "$desktop_root" && find . -type f | sed 's|^\./||' | sort) >"$work/desktop.files"
  printf '%s\n' usr/bin/hxdiag-desktop usr/share/doc/helixor-desktop/changelog.gz \
    usr/share/doc/helixor-desktop/copyright usr/share/man/man1/hxdiag-desktop.1.gz | sort |
    diff -u - "$work/desktop.files" || fail "helixor-desktop's files"
  dpkg-deb -f "$desktop_deb" Depends >"$work/desktop.depends"
  for dependency in "helixor (= $version)" libqt6widgets6 libqt6charts6; do
    expect_in "$work/desktop.depends" "$dependency" "helixor-desktop's Depends"
  done
fi
zcat "$root/usr/share/doc/helixor/changelog.gz" | head -n 1 | grep -q "^helixor ($version) " ||
  fail "the changelog's newest entry is not for $version"

step "lintian"
for package in "${packages[@]}"; do
  # (its own notes, such as on running as root, go to stderr)
  lintian --fail-on warning --display-level '>=warning' "$package" >"$work/lintian.log" 2>"$work/lintian.err" ||
    { cat "$work/lintian.log" "$work/lintian.err" >&2; fail "lintian reports on $(basename "$package")"; }
  [ ! -s "$work/lintian.log" ] || { cat "$work/lintian.log" >&2; fail "lintian reports on $(basename "$package")"; }
done
echo "lintian: nothing to report on ${#packages[@]} package(s)"

step "systemd units"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (Debian package systemd)"
# Copies whose programs are the unpacked package's, so that nothing needs installing;
# their Documentation= pages are looked up among the packaged manual pages.
mkdir "$work/units"
for unit in "$root"/usr/lib/systemd/system/*.service; do
  sed "s|=/usr/bin/|=$root/usr/bin/|" "$unit" >"$work/units/$(basename "$unit")"
done
MANPATH=$root/usr/share/man SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "$work"/units/*.service \
  >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log" >&2; fail "systemd-analyze verify has complaints"; }
echo "$(ls "$work/units" | wc -l) units verified"
# Each unit's exposure (systemd's figure: 0 confined to 10 unconfined) under its ceiling.
for ceiling in hxboardd:1.9 hxperf:2.5 hxagentx:3.5; do
  unit=${ceiling%%:*}
  systemd-analyze security --offline=yes "$root/usr/lib/systemd/system/$unit.service" >"$work/$unit.security" 2>&1 ||
    { cat "$work/$unit.security" >&2; fail "systemd-analyze security $unit.service"; }
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/$unit.security")
  [ -n "$exposure" ] || { cat "$work/$unit.security" >&2; fail "no exposure figure for $unit.service"; }
  awk -v e="$exposure" -v c="${ceiling#*:}" 'BEGIN { exit !(e <= c) }' ||
    { grep '✗' "$work/$unit.security" >&2; fail "$unit.service's exposure is $exposure, above ${ceiling#*:}"; }
  echo "$unit.service: exposure $exposure (at most ${ceiling#*:})"
done

step "alerting rules and the snmp_exporter module"
promtool check rules "$root/usr/share/helixor/examples/helixor-alerts.yml"
mkdir "$work/rules"
cp "$root/usr/share/helixor/examples/helixor-alerts.yml" "$source/packaging/monitoring/helixor-alerts.test.yml" "$work/rules/"
promtool test rules "$work/rules/helixor-alerts.test.yml"
prometheus-snmp-exporter --dry-run --config.file="$root/usr/share/helixor/examples/snmp_exporter/snmp.yml" \
  >"$work/snmp_exporter.log" 2>&1 || { cat "$work/snmp_exporter.log" >&2; fail "snmp_exporter refuses snmp.yml"; }

step "manual pages"
# Every option and argument that a program's --help (or a subcommand's) lists is in
# its packaged page, and every file of the documentation the page names is in one of
# the packages (helixor-desktop's pages may name helixor's: it depends on helixor).
for page in "$root"/usr/share/man/man[18]/*.gz "$desktop_root"/usr/share/man/man1/*.gz; do
  [ -f "$page" ] || continue
  program=$(basename "$page" | cut -d. -f1)
  PATH="$root/usr/bin:$desktop_root/usr/bin:$PATH" sh "$source/packaging/man/help_text.sh" "$program" >"$work/$program.help"
  zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(CW//g' -e 's/\\\/\\,//g; s/\\\/\\//g; s/\\,//g; s/\\\///g' >"$work/$program.page"
  for named in $(grep -oE '/usr/share/doc/helixor[a-z-]*/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$work/$program.page" | sort -u); do
    [ -f "$root$named" ] || [ -f "$desktop_root$named" ] || fail "$program's manual page names $named, which the packages do not have"
  done
  grep -oE '^ {1,10}(-[A-Za-z0-9],)?--[a-z0-9][a-z0-9-]*' "$work/$program.help" | grep -oE -- '-?-[a-z0-9][a-z0-9-]*' |
    sort -u >"$work/$program.options"
  [ -s "$work/$program.options" ] || fail "$program --help lists no options"
  while read -r option; do
    grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" "$work/$program.page" ||
      fail "$program's manual page lacks $option"
  done <"$work/$program.options"
  LC_ALL=C.UTF-8 man --warnings -l "$page" >/dev/null 2>"$work/$program.man.log" || fail "man cannot show $program's page"
  if [ -s "$work/$program.man.log" ]; then cat "$work/$program.man.log" >&2; fail "man warns on $program's page"; fi
  echo "$program: $(wc -l <"$work/$program.options") options"
done

step "C programs against the packaged libraries"
# pkg-config from the unpacked package (its sysroot): the headers' folder and the
# libraries' folder; the program finds the libraries there at run time.
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/$triplet/pkgconfig
modules="helixor-offload helixor-perf helixor-mgmt helixor-snmpagent"
flags=$(pkg-config --cflags --libs $modules) || fail "pkg-config $modules"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
# shellcheck disable=SC2086 # the flags are words
cc -std=c11 -Wall -Wextra -Werror -o "$work/integrator" "$source/packaging/tests/integrator.c" $flags ||
  fail "the C program does not build with: $flags"
echo "built with: $flags"

step "running the packaged programs"
# Each service as its unit confines it: its user, groups and umask, its system call
# filter, address families, no writable code, no privileges (unit_sandbox.py), and a
# network namespace of its own for PrivateNetwork=yes. The test's ids stand for the
# package's users: helixor 64001, hxagentx 64002.
ids=helixor=64001,hxagentx=64002
as_unit() { # UNIT PROGRAM ARG...: runs the program in the foreground as UNIT would
  local unit=$root/usr/lib/systemd/system/$1.service
  shift
  local network=()
  [ "$(python3 "$source/packaging/tests/unit_sandbox.py" "$unit" --needs-network-namespace)" = no ] ||
    network=(unshare --net)
  exec "${network[@]}" python3 "$source/packaging/tests/unit_sandbox.py" "$unit" "$ids" -- "$@"
}
confined() { # PID UID NAME: the process runs as UID under its filters, without privileges
  local status=/proc/$1/status
  grep -qE "^Uid:\s+$2\s+$2\s+$2\s+$2\$" "$status" && grep -qE '^NoNewPrivs:\s+1$' "$status" &&
    grep -qE '^Seccomp_filters:\s+2$' "$status" && grep -qE '^CapEff:\s+0+$' "$status" ||
    { cat "$status" >&2; fail "$3 does not run confined as its unit says"; }
}
# The folders systemd would make for them: RuntimeDirectory=, StateDirectory=.
install -d -o 64001 -g 64001 "$work/run" "$work/system"
install -d -o 64002 -g 64002 -m 0700 "$work/snmp"
dev=$work/run/helixor
export HX_SYSTEM_DIR=$work/system HX_REGISTRY_DIR=$work/registry
(as_unit hxboardd "$root/usr/bin/hxboardd" --foreground --config "$root/etc/helixor/hxboardd.toml" --device-dir "$dev") \
  2>"$work/hxboardd.log" &
hxboardd=$!
pids+=("$hxboardd")
for _ in $(seq 100); do [ -S "$dev/HXD6W2K" ] && break; sleep 0.1; done
[ -S "$dev/HXD6W2K" ] || { cat "$work/hxboardd.log" >&2; fail "hxboardd made no sockets"; }
[ "$(stat -c %a:%g "$dev/HXD6W2K")" = 660:64001 ] || fail "the device sockets are not mode 0660 of the group helixor"
confined "$hxboardd" 64001 hxboardd
[ "$(readlink "/proc/$hxboardd/ns/net")" != "$(readlink /proc/self/ns/net)" ] || fail "hxboardd shares the test's network"
export HX_DEVICE_DIR=$dev

"$root/usr/bin/hxboardctl" list >"$work/list"
expect_in "$work/list" $'HX600\tbus 2 dev 11' "the configured boards"
expect_in "$work/list" $'HX610\tslot 4' "the configured boards"
"$root/usr/bin/hxboardctl" list --json | python3 -c '
import json, sys
boards = json.load(sys.stdin)["boards"]
assert [(b["model"], b["location"]) for b in boards] == [("HX600", "bus 2 dev 11"), ("HX610", "slot 4")], boards
' || fail "hxboardctl list --json"

"$work/integrator" >"$work/integrator.log" 2>&1 || { cat "$work/integrator.log" >&2; fail "the C program"; }
expect_in "$work/integrator.log" "boards 2: HX600 in bus 2 dev 11" "the C program"

"$root/usr/bin/hxdiag" info >"$work/info" 2>&1 || { cat "$work/info" >&2; fail "hxdiag info"; }
expect_in "$work/info" "Helixor driver version: 2.1.0" "hxdiag info"
expect_in "$work/info" "Device tree:" "hxdiag info"
# helixor-desktop's program runs the same commands, and opens its property sheet.
if [ -n "$desktop_deb" ]; then
  "$desktop_root/usr/bin/hxdiag-desktop" info >"$work/desktop-info" 2>&1 ||
    { cat "$work/desktop-info" >&2; fail "hxdiag-desktop info"; }
  diff -u "$work/info" "$work/desktop-info" || fail "hxdiag-desktop info differs from hxdiag info"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work "$desktop_root/usr/bin/hxdiag-desktop" >"$work/desktop.log" 2>&1 &
  desktop=$!
  pids+=("$desktop")
  sleep 1
  kill -0 "$desktop" 2>/dev/null || { cat "$work/desktop.log" >&2; fail "hxdiag-desktop's property sheet did not stay open"; }
  kill -TERM "$desktop"
  wait "$desktop" || true
fi

# hxperf loads libhxd6pm.so from the suite library folder beside its own bin folder.
"$root/usr/bin/hxperf" install >"$work/install"
expect_in "$work/install" "Registered libhxd6pm.so" "hxperf install"
(as_unit hxperf "$root/usr/bin/hxperf" serve --listen 127.0.0.1:0) >"$work/serve" 2>&1 &
hxperf=$!
pids+=("$hxperf")
for _ in $(seq 100); do grep -q '/metrics' "$work/serve" && break; sleep 0.1; done
address=$(grep -oE 'http://[^/ ]+/metrics' "$work/serve") || { cat "$work/serve" >&2; fail "hxperf serve"; }
confined "$hxperf" 64001 hxperf
curl -sf --noproxy "*" "$address" >"$work/metrics" || fail "no answer from $address"
expect_in "$work/metrics" 'helixor_key_operations_total{board="bus 2 dev 11",board_number="1"}' "the metrics"
expect_in "$work/metrics" 'helixor_key_errors_total{board="slot 4",board_number="2"}' "the metrics"
kill -TERM "$hxperf"
wait "$hxperf" || { cat "$work/serve" >&2; fail "hxperf serve did not end cleanly on SIGTERM"; }

# hxagentx as its own user, through a real snmpd whose AgentX socket has the
# permissions of the packaged snmpd.conf fragment (its group hxagentx by number).
perms=$(grep '^agentXPerms ' "$root/usr/share/helixor/examples/snmpd-helixor.conf") ||
  fail "the snmpd.conf fragment grants no AgentX socket permissions"
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/snmpd.conf" <<CONF
master agentx
agentXSocket $work/agentx/master
${perms% hxagentx} 64002
rocommunity public 127.0.0.1
CONF
SNMP_PERSISTENT_DIR=$work/snmpd-state /usr/sbin/snmpd -f -I -smux -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" \
  -p "$work/snmpd.pid" "udp:127.0.0.1:$port" &
snmpd=$!
pids+=("$snmpd")
for _ in $(seq 100); do [ -S "$work/agentx/master" ] && break; sleep 0.1; done
[ "$(stat -c %a:%g "$work/agentx/master" 2>/dev/null)" = 660:64002 ] ||
  { cat "$work/snmpd.log" >&2; fail "snmpd's AgentX socket is not mode 0660 of the group hxagentx"; }
(SNMP_PERSISTENT_DIR=$work/snmp as_unit hxagentx "$root/usr/bin/hxagentx" --foreground \
  --agentx-socket "$work/agentx/master" --ping-interval 1) >"$work/hxagentx.log" 2>&1 &
hxagentx=$!
pids+=("$hxagentx")
count=
for _ in $(seq 100); do
  count=$(snmpget -v2c -c public -On -Oqv -r 0 -t 1 "127.0.0.1:$port" .1.3.6.1.4.1.28807.4.1.1 2>/dev/null) &&
    [ "$count" = 2 ] && break
  sleep 0.1
done
[ "$count" = 2 ] || { cat "$work/hxagentx.log" "$work/snmpd.log" >&2; fail "snmpd answers the board count with '$count', not 2"; }
expect_in "$work/hxagentx.log" "hxagentx: serving 1.3.6.1.4.1.28807.4.1" "hxagentx"
confined "$hxagentx" 64002 hxagentx
grep -qE '^Groups:\s+64001\s*$' "/proc/$hxagentx/status" || fail "hxagentx is not in the group helixor alone"
kill -TERM "$hxagentx"
wait "$hxagentx" || { cat "$work/hxagentx.log" >&2; fail "hxagentx did not end cleanly on SIGTERM"; }
kill -TERM "$snmpd"
wait "$snmpd" || true

# OpenSSL loads the provider by name from its own provider folder (here the unpacked
# one), and the provider finds the offload library in the suite's folder: a signature
# with it moves the board's key operations.
"$root/usr/bin/hxreg" set HKLM 'Software\Microsoft\Cryptography\Offload' ExpoOffload sz libhxmodex.so
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/key.pem" 2>/dev/null
printf 'packaged provider' >"$work/data"
openssl dgst -sha256 -sign "$work/key.pem" -provider-path "$root/usr/lib/$triplet/ossl-modules" \
  -provider helixor -provider default -propquery '?provider=helixor' -out "$work/data.sig" "$work/data" ||
  fail "openssl with the packaged provider"
openssl dgst -sha256 -verify <(openssl pkey -in "$work/key.pem" -pubout) -signature "$work/data.sig" "$work/data" >/dev/null ||
  fail "the provider's signature does not verify"
"$root/usr/bin/hxboardctl" stats total >"$work/stats"
grep -qE '^keyOps [1-9]' "$work/stats" || { cat "$work/stats" >&2; fail "the signature did not reach the board"; }

kill -TERM "$hxboardd"
wait "$hxboardd" || fail "hxboardd did not end cleanly on SIGTERM"
# Only the folder's lock file stays (never removed, so that two starting daemons lock
# the same file); every socket is gone.
[ "$(ls -A "$dev" 2>/dev/null)" = "hxboardd.lock" ] || { ls -la "$dev" >&2; fail "hxboardd left sockets in the device folder"; }
pids=()
echo "package: all checks passed"
