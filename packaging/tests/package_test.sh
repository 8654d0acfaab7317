#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR: builds the Debian package from the build tree
# (cpack, into a private folder), checks its contents and lintian, verifies the systemd
# units and the alerting rules, checks the manual pages against the programs' --help,
# and runs the packaged hxboardd, hxdiag, hxperf, hxagentx and provider from an
# unpacked copy on a private device folder and registry. It installs nothing into the
# machine.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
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

step "contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
expected=(
  usr/bin/hxboardd usr/bin/hxboardctl usr/bin/hxdiag usr/bin/hxperf usr/bin/hxagentx usr/bin/hxreg
  usr/lib/helixor/libhxmodex.so usr/lib/helixor/libhxd6pm.so usr/lib/helixor/libtmx_hx.so
  usr/lib/helixor/libhxagent.so usr/lib/helixor/helixor.so
  usr/include/hx/offload/hxmodex.h usr/include/hx/perf/hxd6pm.h usr/include/hx/mgmt/tmx_hx.h
  usr/include/hx/snmpagent/snmp.h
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
)
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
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
zcat "$root/usr/share/doc/helixor/changelog.gz" | head -n 1 | grep -q "^helixor ($version) " ||
  fail "the changelog's newest entry is not for $version"

step "lintian"
lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"

step "systemd units"
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian package systemd)"
else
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
fi

step "alerting rules and the snmp_exporter module"
promtool check rules "$root/usr/share/helixor/examples/helixor-alerts.yml"
mkdir "$work/rules"
cp "$root/usr/share/helixor/examples/helixor-alerts.yml" "$source/packaging/monitoring/helixor-alerts.test.yml" "$work/rules/"
promtool test rules "$work/rules/helixor-alerts.test.yml"
prometheus-snmp-exporter --dry-run --config.file="$root/usr/share/helixor/examples/snmp_exporter/snmp.yml" \
  >"$work/snmp_exporter.log" 2>&1 || { cat "$work/snmp_exporter.log" >&2; fail "snmp_exporter refuses snmp.yml"; }

step "manual pages"
# Every option and argument that a program's --help (or a subcommand's) lists is in
# its packaged page.
for page in "$root"/usr/share/man/man[18]/*.gz; do
  program=$(basename "$page" | cut -d. -f1)
  PATH="$root/usr/bin:$PATH" sh "$source/packaging/man/help_text.sh" "$program" >"$work/$program.help"
  zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f(CW//g' -e 's/\\\/\\,//g; s/\\\/\\//g; s/\\,//g; s/\\\///g' >"$work/$program.page"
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

step "running the packaged programs"
dev=$work/dev
export HX_SYSTEM_DIR=$work/system HX_REGISTRY_DIR=$work/registry
"$root/usr/bin/hxboardd" --foreground --config "$root/etc/helixor/hxboardd.toml" --device-dir "$dev" \
  2>"$work/hxboardd.log" &
hxboardd=$!
pids+=("$hxboardd")
for _ in $(seq 100); do [ -S "$dev/HXD6W2K" ] && break; sleep 0.1; done
[ -S "$dev/HXD6W2K" ] || { cat "$work/hxboardd.log" >&2; fail "hxboardd made no sockets"; }
[ "$(stat -c %a "$dev/HXD6W2K")" = 660 ] || fail "the device sockets' mode is not 0660"
export HX_DEVICE_DIR=$dev

"$root/usr/bin/hxboardctl" list >"$work/list"
expect_in "$work/list" $'HX600\tbus 2 dev 11' "the configured boards"
expect_in "$work/list" $'HX610\tslot 4' "the configured boards"

"$root/usr/bin/hxdiag" info >"$work/info" 2>&1 || { cat "$work/info" >&2; fail "hxdiag info"; }
expect_in "$work/info" "Helixor driver version: 2.1.0" "hxdiag info"
expect_in "$work/info" "Device tree:" "hxdiag info"

# hxperf loads libhxd6pm.so from the suite library folder beside its own bin folder.
"$root/usr/bin/hxperf" install >"$work/install"
expect_in "$work/install" "Registered libhxd6pm.so" "hxperf install"
"$root/usr/bin/hxperf" serve --listen 127.0.0.1:0 >"$work/serve" 2>&1 &
hxperf=$!
pids+=("$hxperf")
for _ in $(seq 100); do grep -q '/metrics' "$work/serve" && break; sleep 0.1; done
address=$(grep -oE 'http://[^/ ]+/metrics' "$work/serve") || { cat "$work/serve" >&2; fail "hxperf serve"; }
curl -sf --noproxy "*" "$address" >"$work/metrics" || fail "no answer from $address"
expect_in "$work/metrics" 'helixor_key_operations_total{board="bus 2 dev 11",board_number="1"}' "the metrics"
expect_in "$work/metrics" 'helixor_key_errors_total{board="slot 4",board_number="2"}' "the metrics"
kill -TERM "$hxperf"
wait "$hxperf" || fail "hxperf serve did not end cleanly on SIGTERM"

# hxagentx loads libhxagent.so from the suite library folder and serves (snmpd, its
# master, is not needed for that: it would be looked for again every ping interval).
SNMP_PERSISTENT_DIR=$work/snmp "$root/usr/bin/hxagentx" --foreground --agentx-socket "$work/agentx" \
  >"$work/hxagentx.log" 2>&1 &
hxagentx=$!
pids+=("$hxagentx")
for _ in $(seq 100); do grep -q 'serving' "$work/hxagentx.log" && break; sleep 0.1; done
expect_in "$work/hxagentx.log" "hxagentx: serving 1.3.6.1.4.1.28807.4.1" "hxagentx"
kill -TERM "$hxagentx"
wait "$hxagentx" || fail "hxagentx did not end cleanly on SIGTERM"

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
