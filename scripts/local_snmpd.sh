# shellcheck shell=bash
# Sourced by scripts/demo and the SNMP benchmark: a private snmpd, the AgentX master
# for hxagentx, on a loopback port of its own.

# start_snmpd FOLDER LOG: snmpd with its configuration in FOLDER, its AgentX socket
# FOLDER/agentx and its log in LOG, on a free loopback UDP port (a port taken already
# makes it end, and another one is tried). Sets $snmpd_pid and $snmpd_agent (the
# address to ask); returns 1 when no snmpd answers.
start_snmpd() {
  local folder=$1 log=$2 candidate
  printf 'master agentx\nagentXSocket %s\nagentXPerms 0600 0700\nrocommunity public 127.0.0.1\n' \
    "$folder/agentx" >"$folder/snmpd.conf"
  # shellcheck disable=SC2034 # the caller reads them
  snmpd_agent='' snmpd_pid=''
  for _ in $(seq 10); do
    candidate=udp:127.0.0.1:$((20000 + RANDOM % 40000))
    /usr/sbin/snmpd -f -I -smux -C -c "$folder/snmpd.conf" -Lf "$log" -p "$folder/snmpd.pid" "$candidate" &
    snmpd_pid=$!
    for _ in $(seq 30); do
      if snmpget -v2c -c public -On -r 0 -t 1 "$candidate" .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then
        # shellcheck disable=SC2034 # the caller reads it
        snmpd_agent=$candidate
        return 0
      fi
      kill -0 "$snmpd_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$snmpd_pid" 2>/dev/null || true
    wait "$snmpd_pid" 2>/dev/null || true
  done
  return 1
}
