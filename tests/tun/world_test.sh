#!/usr/bin/env bash
# TUN mode where users live (tests/tun/world.sh): the client connected in TUN mode as an ordinary
# user reaches the real foreign site although the LAN resolver poisons its name and the censor
# drops the client's packets to it; no query for the foreign name is seen in the clear on the
# client's interface; domestic names go direct; IPv6 is refused at once and none of it leaves
# beside the tunnel; system-proxy mode routes as before; ten TUN connects and disconnects leave
# no zombie; five node switches in TUN mode give no verdict.
#
#   tests/tun/world_test.sh BUILD_DIR     (as root; exits 77 when it cannot build the world)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(readlink -f "${1:-build-ci}")
if [ "$(id -u)" != 0 ]; then
  echo "world_test: needs root to make network namespaces"
  exit 77
fi
for tool in tcpdump setcap setpriv openssl curl; do
  command -v "$tool" >/dev/null || { echo "world_test: $tool is missing (scripts/setup)"; exit 77; }
done
source tests/tun/world.sh
trap world_down EXIT

failures=0
check() { # WHAT, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
contains() { [[ "$1" == *"$2"* ]] || { echo "     got: $1" >&2; return 1; }; }
lacks() { [[ "$1" != *"$2"* ]] || { echo "     got: $1" >&2; return 1; }; }
equals() { [ "$1" == "$2" ] || { echo "     got: $1, want: $2" >&2; return 1; }; }

world_up "$build" || exit 1
node1=$(node_json "节点一" node1.nimbrel.test)
node2=$(node_json "节点二" node2.nimbrel.test)
fetch() { in_client curl -s --max-time 10 "$@" 2>&1; }

# The world as the client's programs see it without the client: the LAN resolver lies, the real
# site is dropped, and a capture on the client's interface sees the names in the clear.
ip netns exec "$CLIENT_NS" tcpdump -i nbc0 -U -w "$WORLD/bare.pcap" 2>/dev/null &
capture=$!
sleep 1
check "without the client: the poisoned site" contains "$(fetch http://foreign.test/)" "poisoned-site"
check "without the client: the real site is dropped" equals \
  "$(fetch --max-time 2 -o /dev/null -w '%{http_code}' http://198.18.10.10/)" "000"
check "without the client: the v6 site answers by name" contains "$(fetch http://v6.site.test/)" "v6-site"
sleep 0.5
kill "$capture"
wait "$capture" 2>/dev/null
check "without the client: the capture sees the foreign name" grep -qa foreign "$WORLD/bare.pcap"

# TUN mode, with the world's public resolver as the one reached through the node.
check "a bad resolver is refused" contains \
  "$(cli '{"cmd":"set_tun_dns","args":{"direct":"","remote":"tcp://dns.google"}}')" "代理 DNS 地址无效"
check "the remote resolver set" equals \
  "$(cli '{"cmd":"set_tun_dns","args":{"direct":"","remote":"tcp://198.18.53.53"}}')" '{"ok":null}'
check "TUN mode set" equals "$(cli '{"cmd":"set_tun_mode","args":{"enabled":true}}')" '{"ok":null}'
ip netns exec "$CLIENT_NS" tcpdump -i nbc0 -U -w "$WORLD/tun.pcap" 2>/dev/null &
capture=$!
sleep 1
: >"$WORLD/lan-dns.log"
check "TUN connect as the user, through the stand-in" equals \
  "$(cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node1}}")" '{"ok":null}'
check "one core runs" equals "$(client_cores)" 1
foreign=$(fetch http://foreign.test/)
check "TUN: the real foreign site, through the node" contains "$foreign" "real-site foreign.test from"
check "TUN: ... not from the client's own address" lacks "$foreign" "10.99.0.2"
check "TUN: a new foreign name too" contains "$(fetch http://fresh1.foreign.test/)" "real-site"
check "TUN: domestic name on a foreign address goes direct" contains \
  "$(fetch http://shop.cn.nimbrel.test/)" "domestic-name-foreign-address shop.cn.nimbrel.test from 10.99.0.2"
check "TUN: domestic name on a domestic address goes direct" contains \
  "$(fetch http://news.cn.nimbrel.test/)" "domestic-site news.cn.nimbrel.test from 10.99.0.2"
# IPv6 refused at once: no AAAA answer, and a connection to an address is turned down.
v6_name=$(fetch -o /dev/null -w '%{http_code} %{exitcode}' http://v6.site.test/)
check "TUN: the v6-only name has no address (A answers only)" equals "$v6_name" "000 6"
started=$(date +%s%N)
v6_literal=$(fetch -g --max-time 5 -o /dev/null -w '%{exitcode}' 'http://[fd00:66::10]/')
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
# Refused by the core, not left unanswered (curl 28 after its 5 s): its reset comes before or
# just after the handshake (curl 7 or 56).
check "TUN: a v6 address is refused (in ${elapsed_ms} ms)" \
  test "$v6_literal" == 7 -o "$v6_literal" == 56
sleep 0.5
kill "$capture"
wait "$capture" 2>/dev/null
check "TUN: no packet names foreign.test in the clear on the client's interface" \
  bash -c "! grep -qa foreign '$WORLD/tun.pcap'"
check "TUN: the LAN resolver was never asked a foreign name" bash -c "! grep -q foreign '$WORLD/lan-dns.log'"
check "TUN: the LAN resolver answered the domestic names" grep -q shop.cn.nimbrel.test "$WORLD/lan-dns.log"
check "TUN: the node's own name was resolved directly" grep -q node1.nimbrel.test "$WORLD/lan-dns.log"
v6_packets=$(tcpdump -r "$WORLD/tun.pcap" -n 'ip6 and not icmp6' 2>/dev/null | wc -l)
check "TUN: no IPv6 packet beside the tunnel" equals "$v6_packets" 0

# Five node switches while connected in TUN mode: each the client's own doing, none a verdict.
for i in 1 2 3 4 5; do
  if ((i % 2)); then node=$node2; else node=$node1; fi
  answer=$(cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}")
  [ "$answer" == '{"ok":null}' ] || echo "     switch $i: $answer"
  sleep 4
  (void=$(cli '{"cmd":"status","args":{}}'))
done
check "five switches: no verdict" equals "$(cli '{"cmd":"take_notices","args":{}}')" '{"ok":[]}'
check "five switches: no node taken for dead in the log" \
  bash -c "! grep -q 'not answering' '$WORLD/home/config/'*/connect.log"
check "five switches: still through the last node" contains "$(fetch http://foreign.test/)" "real-site"

# Ten connects and disconnects in TUN mode: no core left, no zombie.
for i in $(seq 10); do
  cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node1}}" >/dev/null
  cli '{"cmd":"disconnect","args":{}}' >/dev/null
done
sleep 1
check "ten TUN cycles: no core left" equals "$(client_cores)" 0
check "ten TUN cycles: no zombie" equals "$(client_zombies)" 0

# System-proxy mode routes as it always did: foreign names through the node by name, domestic
# names direct.
check "system-proxy mode set" equals "$(cli '{"cmd":"set_tun_mode","args":{"enabled":false}}')" '{"ok":null}'
check "system-proxy connect" equals "$(cli "{\"cmd\":\"connect\",\"args\":{\"node\":$node1}}")" '{"ok":null}'
proxied=$(fetch -x http://127.0.0.1:10809 http://foreign.test/)
check "system proxy: the real foreign site" contains "$proxied" "real-site foreign.test from"
check "system proxy: ... through the node" lacks "$proxied" "10.99.0.2"
check "system proxy: a domestic name goes direct" contains \
  "$(fetch -x http://127.0.0.1:10809 http://shop.cn.nimbrel.test/)" "from 10.99.0.2"
check "system proxy: none of TUN mode's DNS in its config" \
  bash -c "! grep -qE 'hijack-dns|dns-remote' '$WORLD/home/config/'*/config.json"
cli '{"cmd":"disconnect","args":{}}' >/dev/null
sleep 0.5
check "system proxy: no zombie" equals "$(client_zombies)" 0

if ((failures > 0)); then
  echo "world_test: $failures check(s) failed; the client said:"
  tail -n 20 "$WORLD/client.log"
  tail -n 30 "$WORLD/home/config/"*/connect.log 2>/dev/null
  exit 1
fi
echo "world_test: every check passed"
