#!/usr/bin/env bash
# Time to the first byte of a new name in TUN mode against system-proxy mode, in the TUN world of
# tests/tun/world.sh (two network namespaces, nothing leaves them). In TUN mode a new name costs
# its DNS query, caught by the core and sent through the node to the remote resolver, before the
# connection through the node; in system-proxy mode the name goes to the node inside the
# connection. Also the same for a name already asked (the core's cache) as the floor.
#
#   bench/tun_first_byte.sh [BUILD_DIR] [NAMES]     (as root; BUILD_DIR defaults to build-ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build-ci}")
names=${2:-40}
[ "$(id -u)" == 0 ] || { echo "tun_first_byte: needs root for the namespaces" >&2; exit 1; }
source tests/tun/world.sh
trap world_down EXIT
world_up "$build" >/dev/null
node=$(node_json "节点一" node1.nimbrel.test)
ok() { [ "$1" == '{"ok":null}' ] || { echo "tun_first_byte: $1" >&2; exit 1; }; }

# Seconds to the first byte, one line per request.
first_bytes() { # PREFIX COUNT [curl options…]
  local prefix=$1 count=$2 i
  shift 2
  for i in $(seq "$count"); do
    in_client curl -s -o /dev/null --max-time 10 -w '%{time_starttransfer}\n' "$@" \
      "http://$prefix$i.foreign.test/"
  done
}

summary() { # LABEL: reads seconds, prints milliseconds
  sort -n | awk -v label="$1" '{ v[NR] = $1 * 1000; sum += v[NR] }
    END { printf "%-34s n=%3d  median %6.2f ms  mean %6.2f ms  p90 %6.2f ms  max %6.2f ms\n",
          label, NR, v[int((NR + 1) / 2)], sum / NR, v[int(NR * 0.9 + 0.5)], v[NR] }'
}

ok "$(cli '{"cmd":"set_tun_dns","args":{"direct":"","remote":"tcp://198.18.53.53"}}')"
ok "$(cli '{"cmd":"set_tun_mode","args":{"enabled":true}}')"
ok "$(cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}")"
first_bytes warm 3 >/dev/null
first_bytes tun "$names" | summary "TUN, new name"
first_bytes tun "$names" | summary "TUN, name asked before"
ok "$(cli '{"cmd":"disconnect","args":{}}')"

ok "$(cli '{"cmd":"set_tun_mode","args":{"enabled":false}}')"
ok "$(cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}")"
first_bytes warm 3 -x http://127.0.0.1:10809 >/dev/null
first_bytes proxy "$names" -x http://127.0.0.1:10809 | summary "system proxy, new name"
first_bytes proxy "$names" -x http://127.0.0.1:10809 | summary "system proxy, name asked before"
ok "$(cli '{"cmd":"disconnect","args":{}}')"
