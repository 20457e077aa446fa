# The TUN world, sourced by tests/tun/world_test.sh and bench/tun_first_byte.sh; needs root.
#
# Two network namespaces joined by a veth pair: the client's (10.99.0.2, fd99::2) and a router's
# (10.99.0.1, fd99::1) that is the whole "internet". The router hands out a LAN resolver that
# poisons foreign.test (and every name below it) with the poisoned site's address, and drops the
# client's packets to the real site's address as a censor does; a public resolver (reached only
# through the node) answers truthfully. The nodes are the real core serving Shadowsocks. Every
# site answers with its label, the name asked for and the address the request came from, so a
# direct request (from 10.99.0.2) is told from one through a node. Names of the development rule
# sets: shop.cn.nimbrel.test (domestic name, foreign address), news.cn.nimbrel.test (domestic
# name and address, 203.0.113.0/24). v6.site.test is an IPv6-only site (fd00:66::10).
#
# The client, nimbrel-cli, runs in its namespace as the ordinary user nobody. Its TUN core is
# started through a stand-in pkexec that runs it as that user; the copy of the core beside the
# client holds the capabilities of root's that it uses (the network's, and the right to write its
# adapter's sysctl files), so the user's side — the client and its pkexec road — is the real one. Nothing here
# leaves the two namespaces.
#
#   world_up BUILD_DIR    builds the world under $WORLD (trap world_down EXIT first)
#   cli '{"cmd": …}'      one request to the client; prints its answer line
#   in_client CMD…        runs CMD in the client's namespace

WORLD_TAG="nbtun$$"
WORLD="${TMPDIR:-/tmp}/nimbrel-tun-world-$$"
CLIENT_NS="$WORLD_TAG-c"
ROUTER_NS="$WORLD_TAG-r"
NOBODY=65534
SS_PASSWORD="tun-world-password"
CLIENT_PID=""
SERVERS_PID=""
NODES_PID=""

node_json() { # NAME SERVER
  printf '{"name":"%s","flag":"","server":"%s","port":8388,"uuid":"%s","sni":"","proto":"ss","cipher":"aes-128-gcm"}' \
    "$1" "$2" "$SS_PASSWORD"
}

in_client() { ip netns exec "$CLIENT_NS" "$@"; }
in_router() { ip netns exec "$ROUTER_NS" "$@"; }

world_down() {
  # The end of its input is the client's quit; it is given a moment for it.
  exec 7>&- 2>/dev/null || true
  local pid i
  for i in $(seq 50); do
    [ -n "$CLIENT_PID" ] && kill -0 "$CLIENT_PID" 2>/dev/null || break
    sleep 0.1
  done
  for pid in $CLIENT_PID $SERVERS_PID $NODES_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $CLIENT_PID $SERVERS_PID $NODES_PID; do
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$CLIENT_NS" 2>/dev/null || true
  ip netns del "$ROUTER_NS" 2>/dev/null || true
  rm -rf "/etc/netns/$CLIENT_NS" "/etc/netns/$ROUTER_NS" "$WORLD"
}

world_network() {
  ip netns add "$CLIENT_NS"
  ip netns add "$ROUTER_NS"
  ip link add nbc0 netns "$CLIENT_NS" type veth peer name nbr0 netns "$ROUTER_NS"
  in_client ip link set lo up
  in_client ip link set nbc0 up
  in_client ip addr add 10.99.0.2/24 dev nbc0
  in_client ip -6 addr add fd99::2/64 dev nbc0 nodad
  in_client ip route add default via 10.99.0.1
  in_client ip -6 route add default via fd99::1
  in_router ip link set lo up
  in_router ip link set nbr0 up
  in_router ip addr add 10.99.0.1/24 dev nbr0
  in_router ip -6 addr add fd99::1/64 dev nbr0 nodad
  local address
  for address in 198.18.10.10 198.18.66.66 198.18.30.30 203.0.113.30 198.18.53.53 \
    198.18.20.20 198.18.20.21 198.18.0.204; do
    in_router ip addr add "$address/32" dev lo
  done
  in_router ip -6 addr add fd00:66::10/128 dev lo nodad
  # The censor: the client's packets to the real site are dropped. Its rule must come before the
  # local table's, which would otherwise take them in first.
  in_router ip rule add from all lookup local pref 200
  in_router ip rule del pref 0
  in_router ip rule add from 10.99.0.0/24 to 198.18.10.10/32 blackhole pref 100
  mkdir -p "/etc/netns/$CLIENT_NS" "/etc/netns/$ROUTER_NS"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$CLIENT_NS/hosts"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$ROUTER_NS/hosts"
  echo "nameserver 10.99.0.1" >"/etc/netns/$CLIENT_NS/resolv.conf"
  echo "nameserver 198.18.53.53" >"/etc/netns/$ROUTER_NS/resolv.conf"
}

world_servers() { # BUILD_DIR
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=www.gstatic.com \
    -addext subjectAltName=DNS:www.gstatic.com -keyout "$WORLD/check.key" \
    -out "$WORLD/check.pem" 2>/dev/null
  local shared=(shop.cn.nimbrel.test=198.18.30.30 news.cn.nimbrel.test=203.0.113.30
    v6.site.test=fd00:66::10 www.gstatic.com=198.18.0.204)
  # Started by `ip netns exec` itself, not through a function: $! must be the server's own pid.
  ip netns exec "$ROUTER_NS" "$1/tests/nimbrel-tun-world" \
    --http 198.18.10.10:80 real-site --http 198.18.66.66:80 poisoned-site \
    --http 198.18.30.30:80 domestic-name-foreign-address --http 203.0.113.30:80 domestic-site \
    --http '[fd00:66::10]:80' v6-site \
    --https 198.18.0.204:443 check "$WORLD/check.pem" "$WORLD/check.key" \
    --dns 10.99.0.1:53 "$WORLD/lan-dns.log" foreign.test=198.18.66.66 '*.foreign.test=198.18.66.66' \
    node1.nimbrel.test=198.18.20.20 node2.nimbrel.test=198.18.20.21 "${shared[@]}" -- \
    --dns 198.18.53.53:53 "$WORLD/public-dns.log" foreign.test=198.18.10.10 \
    '*.foreign.test=198.18.10.10' "${shared[@]}" -- \
    >"$WORLD/servers.log" 2>&1 &
  SERVERS_PID=$!
  local inbound='{"type":"shadowsocks","listen":"%s","listen_port":8388,"method":"aes-128-gcm","password":"%s"}'
  printf '{"log":{"level":"'"${WORLD_NODE_LOG:-error}"'"},"inbounds":[%s,%s],"outbounds":[{"type":"direct"}]}' \
    "$(printf "$inbound" 198.18.20.20 "$SS_PASSWORD")" \
    "$(printf "$inbound" 198.18.20.21 "$SS_PASSWORD")" >"$WORLD/nodes.json"
  # The real core under another name, serving both nodes.
  cp "$(readlink -f binaries/sing-box)" "$WORLD/node-server"
  ip netns exec "$ROUTER_NS" "$WORLD/node-server" run -c "$WORLD/nodes.json" >"$WORLD/nodes.log" 2>&1 &
  NODES_PID=$!
  local i
  for i in $(seq 100); do
    if in_router bash -c 'exec 3<>/dev/tcp/198.18.20.21/8388 && exec 3<>/dev/tcp/198.18.0.204/443' \
      2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "world: the servers did not come up" >&2
  cat "$WORLD/servers.log" "$WORLD/nodes.log" >&2
  return 1
}

# The client's folder as an installation lays it out: the program, the core, the rule sets.
world_client() { # BUILD_DIR
  mkdir -p "$WORLD/client" "$WORLD/standin" "$WORLD/home"
  cp "$1/nimbrel-cli" "$WORLD/client/"
  cp "$(readlink -f binaries/sing-box)" "$WORLD/client/sing-box"
  cp binaries/*.srs "$WORLD/client/"
  # What of root's rights the TUN core uses: the network, and the sysctl files of its adapter.
  setcap cap_net_admin,cap_net_raw,cap_net_bind_service,cap_dac_override+ep "$WORLD/client/sing-box"
  printf '#!/bin/sh\nexec "$@"\n' >"$WORLD/standin/pkexec"
  chmod 755 "$WORLD" "$WORLD/client" "$WORLD/standin" "$WORLD/standin/pkexec"
  chmod 644 "$WORLD/check.pem"
  chown "$NOBODY:$NOBODY" "$WORLD/home"
  mkfifo "$WORLD/requests"
  : >"$WORLD/answers"
  echo 0 >"$WORLD/asked"
  chmod 666 "$WORLD/answers"
  ip netns exec "$CLIENT_NS" setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups \
    env -i PATH="$WORLD/standin:/usr/bin:/bin" HOME="$WORLD/home" \
    XDG_CONFIG_HOME="$WORLD/home/config" XDG_DATA_HOME="$WORLD/home/data" \
    GSETTINGS_BACKEND=keyfile SSL_CERT_FILE="$WORLD/check.pem" \
    "$WORLD/client/nimbrel-cli" <"$WORLD/requests" >"$WORLD/answers" 2>"$WORLD/client.log" &
  CLIENT_PID=$!
  exec 7>"$WORLD/requests"
}

world_up() { # BUILD_DIR
  mkdir -p "$WORLD"
  world_network
  world_servers "$1"
  world_client "$1"
}

cli() { # REQUEST: one at a time, so the answer is the next line
  # Counted in a file: a call inside $(…) runs in a subshell of its own.
  local asked
  asked=$(($(cat "$WORLD/asked") + 1))
  echo "$asked" >"$WORLD/asked"
  echo "$1" >&7
  local i
  for i in $(seq 1200); do
    if (($(wc -l <"$WORLD/answers") >= asked)); then
      sed -n "${asked}p" "$WORLD/answers"
      return 0
    fi
    sleep 0.05
  done
  echo "world: no answer to $1" >&2
  return 1
}

# The client's core processes and the zombies among its children.
client_cores() { pgrep -f -- "$WORLD/client/sing-box run -c" | wc -l; }
client_zombies() { ps -o stat= --ppid "$CLIENT_PID" | grep -c '^Z' || true; }
