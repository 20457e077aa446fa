# The demo's local world, sourced by scripts/demo, the end-to-end test and the bench scripts:
# a demo CA and certificates, node servers (the real core serving VLESS+TLS and Shadowsocks on
# loopback, one node of every other kind the client speaks, plus one node nobody listens on), and
# the demo service. Loopback only.
#
#   demo_world_prepare DIR          certificates, secrets, node configs and subscriptions (once)
#   demo_world_start DIR SERVICE CORE  starts the node servers and the service; pids in DEMO_PIDS,
#                                   logs in DEMO_LOG_DIR (default DIR), subscriptions from
#                                   DEMO_SUBSCRIPTION_DIR (default DIR), more service options
#                                   in DEMO_SERVICE_EXTRA
#   demo_node_stop NODE, demo_node_start NODE
#                                   end or start again the server of one node (one of DEMO_NODES),
#                                   so that one node dies while the others keep answering
#   demo_world_named DIR OUT        subscriptions naming the nodes by host name, and the
#                                   service options of a DNS answering them after known delays
#   demo_world_stop                 ends them, by process id

DEMO_SERVICE_PORT=18443   # HTTPS service origin
DEMO_CHECK_PORT=18444     # HTTPS "www.gstatic.com"
DEMO_BLOB_PORT=18480      # plain HTTP bulk bytes behind blob.demo.nimbrel.test
DEMO_VLESS_PORT=18501
DEMO_SS_PORT=18502
DEMO_SS2_PORT=18503
DEMO_DEAD_PORT=18509      # nothing listens here
# One node of each further kind, all on DEMO_KINDS_HOST: "PORT tcp|udp".
declare -gA DEMO_KIND_PORTS=(
  [vmess]="18511 tcp" [trojan]="18512 tcp" [hysteria2]="18513 udp" [tuic]="18514 udp"
  [anytls]="18515 tcp" [reality]="18516 tcp" [http]="18517 tcp" [socks]="18518 tcp"
)
DEMO_NODES=(vless ss ss2 vmess trojan hysteria2 tuic anytls reality http socks)
DEMO_TOKEN=0de70de70de70de70de70de70de70de7
DEMO_EMAIL=demo@nimbrel.test
DEMO_PASSWORD=nimbrel-demo-2025
DEMO_SNI=vless.demo.nimbrel.test
# The region flag rule reads the server text: 127.177.201.x shows as Hong Kong, 127.177.2.x as
# Japan; every 127.x address is loopback on Linux.
DEMO_VLESS_HOST=127.177.201.1
DEMO_SS_HOST=127.177.2.1
DEMO_SS2_HOST=127.0.0.2
DEMO_DEAD_HOST=127.0.0.1
DEMO_KINDS_HOST=127.0.0.3
# The REALITY node borrows the demo service's TLS 1.3 handshake, certificate name and all.
DEMO_REALITY_NAME=localhost
DEMO_PIDS=()
DEMO_SERVICE_EXTRA=()
declare -gA DEMO_NODE_PIDS=()

demo_origin() { echo "https://127.0.0.1:$DEMO_SERVICE_PORT"; }

# $1 name, $2 subjectAltName
_demo_leaf() {
  local dir=$1/certs name=$2 san=$3
  [ -s "$dir/$name.pem" ] && return 0
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=$name" \
    -addext "subjectAltName=$san" 2>/dev/null
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 825 -copy_extensions copy -out "$dir/$name.pem" 2>/dev/null
  rm -f "$dir/$name.csr"
}

# Runs the calling script again, with "--isolated" after its arguments, in private network, mount
# and process namespaces when it may (as root), so fixed ports and kill-by-name meet nothing else
# on the machine; otherwise says that it shares them and returns.
demo_isolate() { # $1 name for the message, $2 the script, then its arguments
  local name=$1 self=$2
  shift 2
  if [ "$(id -u)" = 0 ] && unshare --net --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --net --pid --fork --mount-proc --kill-child "$self" "$@" --isolated
  fi
  echo "$name: not root: sharing the machine's ports and process table" >&2
}

# $1 state dir, $2 node (one of DEMO_NODES), the node's inbound on standard input: the config of
# that node's server, nodes-NODE.json.
_demo_node_config() {
  {
    echo '{'
    echo '  "log": {"level": "warn"},'
    echo '  "inbounds": ['
    cat
    echo '  ],'
    cat <<EOF
  "outbounds": [{"type": "direct", "tag": "direct"}],
  "route": {
    "rules": [
      {"domain": ["www.gstatic.com"], "action": "route", "outbound": "direct",
       "override_address": "127.0.0.1", "override_port": $DEMO_CHECK_PORT},
      {"domain": ["blob.demo.nimbrel.test"], "action": "route", "outbound": "direct",
       "override_address": "127.0.0.1", "override_port": $DEMO_BLOB_PORT}
    ],
    "final": "direct"
  }
}
EOF
  } >"$1/nodes-$2.json"
}

# The port of kind node $1 (a key of DEMO_KIND_PORTS).
_demo_kind_port() { local p=${DEMO_KIND_PORTS[$1]}; echo "${p%% *}"; }

# $1 state dir, $2 uuid, $3 password: the servers of the further kinds, one config each.
_demo_kind_configs() {
  local dir=$1 uuid=$2 pw=$3 h=$DEMO_KINDS_HOST
  local tls="\"tls\": {\"enabled\": true, \"server_name\": \"$DEMO_SNI\",
             \"certificate_path\": \"$dir/certs/vless.pem\", \"key_path\": \"$dir/certs/vless.key\""
  _demo_node_config "$dir" vmess <<EOF
    {"type": "vmess", "tag": "vmess-in", "listen": "$h", "listen_port": $(_demo_kind_port vmess),
     "users": [{"uuid": "$uuid", "alterId": 0}], "transport": {"type": "ws", "path": "/vmess"}, $tls}}
EOF
  _demo_node_config "$dir" trojan <<EOF
    {"type": "trojan", "tag": "trojan-in", "listen": "$h", "listen_port": $(_demo_kind_port trojan),
     "users": [{"password": "$pw"}], $tls}}
EOF
  _demo_node_config "$dir" hysteria2 <<EOF
    {"type": "hysteria2", "tag": "hysteria2-in", "listen": "$h", "listen_port": $(_demo_kind_port hysteria2),
     "users": [{"password": "$pw"}], $tls, "alpn": ["h3"]}}
EOF
  _demo_node_config "$dir" tuic <<EOF
    {"type": "tuic", "tag": "tuic-in", "listen": "$h", "listen_port": $(_demo_kind_port tuic),
     "users": [{"uuid": "$uuid", "password": "$pw"}], "congestion_control": "bbr", $tls, "alpn": ["h3"]}}
EOF
  _demo_node_config "$dir" anytls <<EOF
    {"type": "anytls", "tag": "anytls-in", "listen": "$h", "listen_port": $(_demo_kind_port anytls),
     "users": [{"password": "$pw"}], $tls}}
EOF
  _demo_node_config "$dir" reality <<EOF
    {"type": "vless", "tag": "reality-in", "listen": "$h", "listen_port": $(_demo_kind_port reality),
     "users": [{"uuid": "$uuid", "flow": "xtls-rprx-vision"}],
     "tls": {"enabled": true, "server_name": "$DEMO_REALITY_NAME",
             "reality": {"enabled": true, "private_key": "$(cat "$dir/reality-private")",
                         "short_id": ["$(cat "$dir/reality-short-id")"],
                         "handshake": {"server": "127.0.0.1", "server_port": $DEMO_SERVICE_PORT}}}}
EOF
  _demo_node_config "$dir" http <<EOF
    {"type": "http", "tag": "http-in", "listen": "$h", "listen_port": $(_demo_kind_port http),
     "users": [{"username": "demo", "password": "$pw"}]}
EOF
  _demo_node_config "$dir" socks <<EOF
    {"type": "socks", "tag": "socks-in", "listen": "$h", "listen_port": $(_demo_kind_port socks),
     "users": [{"username": "demo", "password": "$pw"}]}
EOF
}

# $1 state dir, $2 uuid, $3 password: share links of the further kinds, as real lists write them.
_demo_kind_links() {
  local dir=$1 uuid=$2 pw=$3 h=$DEMO_KINDS_HOST vmess
  vmess=$(printf '{"v":"2","ps":"台湾-01 VMess","add":"%s","port":"%s","id":"%s","aid":"0","scy":"auto","net":"ws","type":"none","host":"%s","path":"/vmess","tls":"tls","sni":"%s"}' \
    "$h" "$(_demo_kind_port vmess)" "$uuid" "$DEMO_SNI" "$DEMO_SNI" | base64 -w0)
  cat <<EOF
vmess://$vmess
trojan://$pw@$h:$(_demo_kind_port trojan)?security=tls&sni=$DEMO_SNI&type=tcp#%E9%9F%A9%E5%9B%BD-01%20Trojan
hysteria2://$pw@$h:$(_demo_kind_port hysteria2)/?sni=$DEMO_SNI#%E5%BE%B7%E5%9B%BD-01%20Hysteria2
tuic://$uuid:$pw@$h:$(_demo_kind_port tuic)?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=$DEMO_SNI#%E8%8B%B1%E5%9B%BD-01%20TUIC
anytls://$pw@$h:$(_demo_kind_port anytls)?sni=$DEMO_SNI#%E6%B3%95%E5%9B%BD-01%20AnyTLS
vless://$uuid@$h:$(_demo_kind_port reality)?encryption=none&flow=xtls-rprx-vision&security=reality&sni=$DEMO_REALITY_NAME&fp=chrome&pbk=$(cat "$dir/reality-public")&sid=$(cat "$dir/reality-short-id")&type=tcp#%E8%8D%B7%E5%85%B0-01%20VLESS%20REALITY
http://demo:$pw@$h:$(_demo_kind_port http)#%E5%8A%A0%E6%8B%BF%E5%A4%A7-01%20HTTP
socks://$(printf 'demo:%s' "$pw" | base64 -w0)@$h:$(_demo_kind_port socks)#%E6%BE%B3%E5%A4%A7%E5%88%A9%E4%BA%9A-01%20SOCKS
EOF
}

# $1 state dir, $2 uuid, $3 password: the same nodes as entries of the account's YAML list.
_demo_kind_entries() {
  local dir=$1 uuid=$2 pw=$3 h=$DEMO_KINDS_HOST
  cat <<EOF
- {name: 会员-台湾 VMess, server: $h, port: $(_demo_kind_port vmess), type: vmess, uuid: $uuid, alterId: 0, cipher: auto, tls: true, servername: $DEMO_SNI, network: ws, ws-opts: {path: /vmess, headers: {Host: $DEMO_SNI}}}
- {name: 会员-韩国 Trojan, server: $h, port: $(_demo_kind_port trojan), type: trojan, password: $pw, sni: $DEMO_SNI}
- {name: 会员-德国 Hysteria2, server: $h, port: $(_demo_kind_port hysteria2), type: hysteria2, password: $pw, sni: $DEMO_SNI}
- {name: 会员-英国 TUIC, server: $h, port: $(_demo_kind_port tuic), type: tuic, uuid: $uuid, password: $pw, sni: $DEMO_SNI, alpn: [h3], congestion-controller: bbr}
- {name: 会员-法国 AnyTLS, server: $h, port: $(_demo_kind_port anytls), type: anytls, password: $pw, sni: $DEMO_SNI}
- {name: 会员-荷兰 VLESS REALITY, server: $h, port: $(_demo_kind_port reality), type: vless, uuid: $uuid, flow: xtls-rprx-vision, tls: true, servername: $DEMO_REALITY_NAME, client-fingerprint: chrome, reality-opts: {public-key: $(cat "$dir/reality-public"), short-id: $(cat "$dir/reality-short-id")}}
- {name: 会员-加拿大 HTTP, server: $h, port: $(_demo_kind_port http), type: http, username: demo, password: $pw}
- {name: 会员-澳大利亚 SOCKS, server: $h, port: $(_demo_kind_port socks), type: socks5, username: demo, password: $pw}
EOF
}

demo_world_prepare() {
  local dir=$1
  mkdir -p "$dir/certs"
  chmod 700 "$dir"
  if [ ! -s "$dir/certs/ca.pem" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$dir/certs/ca.key" -out "$dir/certs/ca.pem" -days 3650 \
      -subj "/CN=Nimbrel Demo CA (local only)" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  fi
  _demo_leaf "$dir" service "IP:127.0.0.1,DNS:localhost"
  _demo_leaf "$dir" check "DNS:www.gstatic.com"
  _demo_leaf "$dir" vless "DNS:$DEMO_SNI"
  # The client's HTTP client and the cores use this bundle instead of the system store.
  { cat /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true; cat "$dir/certs/ca.pem"; } \
    >"$dir/certs/bundle.pem"

  [ -s "$dir/uuid" ] || cat /proc/sys/kernel/random/uuid >"$dir/uuid"
  [ -s "$dir/ss-password" ] || openssl rand -hex 16 >"$dir/ss-password"
  if [ ! -s "$dir/reality-private" ]; then
    # An X25519 pair in the base64url form REALITY takes: the raw 32 bytes at the end of the DER.
    openssl genpkey -algorithm X25519 -out "$dir/reality.pem" 2>/dev/null
    openssl pkey -in "$dir/reality.pem" -outform DER | tail -c 32 | base64 -w0 | tr '+/' '-_' |
      tr -d = >"$dir/reality-private"
    openssl pkey -in "$dir/reality.pem" -pubout -outform DER | tail -c 32 | base64 -w0 |
      tr '+/' '-_' | tr -d = >"$dir/reality-public"
    openssl rand -hex 8 >"$dir/reality-short-id"
    rm -f "$dir/reality.pem"
  fi
  local uuid pw
  uuid=$(cat "$dir/uuid")
  pw=$(cat "$dir/ss-password")

  # One server per node, each a process of its own, so that one node can die alone.
  _demo_node_config "$dir" vless <<EOF
    {"type": "vless", "tag": "vless-in", "listen": "$DEMO_VLESS_HOST", "listen_port": $DEMO_VLESS_PORT,
     "users": [{"uuid": "$uuid", "flow": "xtls-rprx-vision"}],
     "tls": {"enabled": true, "server_name": "$DEMO_SNI",
             "certificate_path": "$dir/certs/vless.pem", "key_path": "$dir/certs/vless.key"}}
EOF
  _demo_node_config "$dir" ss <<EOF
    {"type": "shadowsocks", "tag": "ss-in", "listen": "$DEMO_SS_HOST", "listen_port": $DEMO_SS_PORT,
     "method": "aes-256-gcm", "password": "$pw"}
EOF
  _demo_node_config "$dir" ss2 <<EOF
    {"type": "shadowsocks", "tag": "ss2-in", "listen": "$DEMO_SS2_HOST", "listen_port": $DEMO_SS2_PORT,
     "method": "chacha20-ietf-poly1305", "password": "$pw"}
EOF
  _demo_kind_configs "$dir" "$uuid" "$pw"
  rm -f "$dir/nodes.json" # an earlier run's one server for all nodes
  local ss_user ss2_user
  ss_user=$(printf '%s' "aes-256-gcm:$pw" | base64 -w0)
  ss2_user=$(printf '%s' "chacha20-ietf-poly1305:$pw" | base64 -w0)
  # The default subscription: share links, served base64-encoded.
  cat >"$dir/nodes.txt" <<EOF
vless://$uuid@$DEMO_VLESS_HOST:$DEMO_VLESS_PORT?encryption=none&security=tls&sni=$DEMO_SNI&flow=xtls-rprx-vision#%E9%A6%99%E6%B8%AF-01%20VLESS
ss://$ss_user@$DEMO_SS_HOST:$DEMO_SS_PORT#%E6%97%A5%E6%9C%AC-01%20SS
ss://$ss2_user@$DEMO_SS2_HOST:$DEMO_SS2_PORT#%E6%96%B0%E5%8A%A0%E5%9D%A1-01%20SS
ss://$ss_user@$DEMO_DEAD_HOST:$DEMO_DEAD_PORT#%E7%BE%8E%E5%9B%BD-01%20%E7%BB%B4%E6%8A%A4%E4%B8%AD
EOF
  _demo_kind_links "$dir" "$uuid" "$pw" >>"$dir/nodes.txt"
  # The signed-in account's subscription: a Clash-style list with member node names.
  cat >"$dir/member.yaml" <<EOF
port: 7890
proxies:
- {name: 会员-香港 VLESS, server: $DEMO_VLESS_HOST, port: $DEMO_VLESS_PORT, type: vless, uuid: $uuid, tls: true, servername: $DEMO_SNI, flow: xtls-rprx-vision}
- {name: 会员-日本 SS, server: $DEMO_SS_HOST, port: $DEMO_SS_PORT, type: ss, cipher: aes-256-gcm, password: $pw}
- {name: 会员-美国 维护中, server: $DEMO_DEAD_HOST, port: $DEMO_DEAD_PORT, type: ss, cipher: aes-256-gcm, password: $pw}
$(_demo_kind_entries "$dir" "$uuid" "$pw")
rules:
- MATCH,DIRECT
EOF
}

# Waits until something accepts connections on $1:$2 (at most ~20 s); with $3 "udp", until a
# UDP socket is bound to port $2 (a QUIC server answers nothing unasked).
_demo_wait_port() {
  local i
  for i in $(seq 200); do
    if [ "${3:-tcp}" = udp ]; then
      grep -qi ":$(printf %04X "$2") " /proc/net/udp /proc/net/udp6 2>/dev/null && return 0
    else
      (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  echo "demo: nothing listens on $1:$2" >&2
  return 1
}

# $1 state dir, $2 nimbrel-demo-service, $3 the core binary. Logs go to $1/*.log.
demo_world_start() {
  local dir=$1 service=$2 core=$3 logs=${DEMO_LOG_DIR:-$1}
  local port
  for port in "$DEMO_SERVICE_PORT" "$DEMO_CHECK_PORT" "$DEMO_BLOB_PORT"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "demo: 127.0.0.1:$port is already taken (another demo running?)" >&2
      return 1
    fi
  done
  # The node servers run under another name, so that a count of the processes named "sing-box"
  # counts only the client's cores.
  ln -sf "$core" "$logs/nimbrel-nodes"
  _DEMO_DIR=$dir _DEMO_LOGS=$logs
  : >"$logs/nodes.log"
  local node
  for node in "${DEMO_NODES[@]}"; do _demo_node_run "$node"; done
  local subs=${DEMO_SUBSCRIPTION_DIR:-$dir}
  "$service" --port "$DEMO_SERVICE_PORT" --check-port "$DEMO_CHECK_PORT" --blob-port "$DEMO_BLOB_PORT" \
    --cert "$dir/certs/service.pem" --key "$dir/certs/service.key" \
    --check-cert "$dir/certs/check.pem" --check-key "$dir/certs/check.key" \
    --token "$DEMO_TOKEN" --nodes "$subs/nodes.txt" --member-yaml "$subs/member.yaml" \
    "${DEMO_SERVICE_EXTRA[@]}" \
    --email "$DEMO_EMAIL" --password "$DEMO_PASSWORD" --latest 0.2.0 \
    --request-log "$logs/requests.log" >"$logs/service.log" 2>&1 &
  DEMO_PIDS+=($!)
  _demo_wait_port 127.0.0.1 "$DEMO_SERVICE_PORT" &&
    _demo_wait_port 127.0.0.1 "$DEMO_CHECK_PORT" &&
    for node in "${DEMO_NODES[@]}"; do
      # shellcheck disable=SC2046 # "HOST PORT [udp]", two or three words
      _demo_wait_port $(_demo_node_address "$node") || return 1
    done
}

# The address the server of node $1 (one of DEMO_NODES) listens on, "HOST PORT", and " udp"
# after it for a server on UDP only.
_demo_node_address() {
  case $1 in
    vless) echo "$DEMO_VLESS_HOST $DEMO_VLESS_PORT" ;;
    ss) echo "$DEMO_SS_HOST $DEMO_SS_PORT" ;;
    ss2) echo "$DEMO_SS2_HOST $DEMO_SS2_PORT" ;;
    *)
      [ -n "${DEMO_KIND_PORTS[$1]:-}" ] || { echo "demo: there is no node $1" >&2; return 1; }
      local port=${DEMO_KIND_PORTS[$1]}
      echo "$DEMO_KINDS_HOST ${port%% *}$([ "${port#* }" = udp ] && echo " udp")"
      ;;
  esac
}

# All node servers log to one file, each appending.
_demo_node_run() {
  "$_DEMO_LOGS/nimbrel-nodes" run -c "$_DEMO_DIR/nodes-$1.json" >>"$_DEMO_LOGS/nodes.log" 2>&1 &
  DEMO_NODE_PIDS[$1]=$!
  DEMO_PIDS+=($!)
}

# Ends the server of node $1, by process id, and waits for it: its port is closed afterwards.
demo_node_stop() {
  local pid=${DEMO_NODE_PIDS[$1]:-} kept=() p
  [ -n "$pid" ] || { echo "demo: the server of node $1 does not run" >&2; return 1; }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "DEMO_NODE_PIDS[$1]"
  for p in "${DEMO_PIDS[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  DEMO_PIDS=("${kept[@]}")
}

# Starts the server of node $1 again (after demo_node_stop) and waits until it accepts connections.
demo_node_start() {
  local address
  address=$(_demo_node_address "$1") || return 1
  [ -z "${DEMO_NODE_PIDS[$1]:-}" ] || { echo "demo: the server of node $1 already runs" >&2; return 1; }
  _demo_node_run "$1"
  # shellcheck disable=SC2086 # "HOST PORT [udp]", two or three words
  _demo_wait_port $address
}

demo_world_stop() {
  local pid
  for pid in "${DEMO_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${DEMO_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  DEMO_PIDS=()
  DEMO_NODE_PIDS=()
}

# Configures and builds the demo build in $1 against the state dir $2; further arguments are the
# targets (default: the client, the runner and the demo service).
# DEMO_BUILD_TESTS=OFF leaves out the test programs (and the need for the test libraries).
demo_build() {
  local build=$1 state=$2
  shift 2
  local targets=("$@")
  ((${#targets[@]})) || targets=(nimbrel nimbrel-cli nimbrel-demo-service)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DNIMBREL_SERVICE_ORIGIN="$(demo_origin)" -DNIMBREL_DEFAULT_SUB_TOKEN="$DEMO_TOKEN" \
    -DNIMBREL_EXTRA_CA_FILE="$state/certs/bundle.pem" -DNIMBREL_APP_ID=com.nimbrelvpn.demo \
    -DNIMBREL_BUILD_TESTS="${DEMO_BUILD_TESTS:-ON}" >/dev/null
  cmake --build "$build" -j2 --target "${targets[@]}"
}

# The path of the built program $2 in the build directory $1.
demo_exe() {
  local dir
  for dir in "$1" "$1/src/shell" "$1/tests/demo" "$1/tests/desktop"; do
    [ -x "$dir/$2" ] && { echo "$dir/$2"; return 0; }
  done
  echo "demo: $2 is not built in $1" >&2
  return 1
}

# The client's private environment under $1: its data directory, web storage and a keyfile
# GSettings backend, so the demo never changes the desktop's real proxy settings; the CA bundle
# $2 makes the cores it starts trust the demo CA.
demo_client_env() {
  local home=$1 bundle=$2
  mkdir -p "$home/config" "$home/cache" "$home/data"
  export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  export XDG_DATA_HOME="$home/data" GSETTINGS_BACKEND=keyfile
  export SSL_CERT_FILE="$bundle"
}

# Pids of the direct children of $1.
demo_children() {
  local parent=$1 stat line rest
  for stat in /proc/[0-9]*/stat; do
    read -r line <"$stat" 2>/dev/null || continue
    rest=${line##*) } # "STATE PPID ...": the name may hold blanks and parentheses
    rest=${rest#* }
    [ "${rest%% *}" = "$parent" ] && echo "${line%% *}"
  done
  return 0
}

# The subscriptions of DIR with the nodes named by host names, written to OUT, and the service
# options of a DNS responder (port 53, for a private network namespace whose resolv.conf names
# 127.0.0.1) that answers each name after its own delay. The latency probe times lookup plus
# connect, so the nodes get known latencies: 日本-01 and 会员-香港 are the fastest reachable, the
# nodes of the further kinds the slowest.
demo_world_named() {
  local dir=$1 out=$2
  mkdir -p "$out"
  local line
  while IFS= read -r line; do
    case $line in
      # The server of a VMess link is inside its base64 text.
      vmess://*) printf 'vmess://%s\n' "$(printf '%s' "${line#vmess://}" | base64 -d |
        sed "s/\"add\":\"$DEMO_KINDS_HOST\"/\"add\":\"kinds.nodes.test\"/" | base64 -w0)" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$dir/nodes.txt" |
    sed -e "s/@$DEMO_VLESS_HOST:/@hk.177.201.nodes.test:/" -e "s/@$DEMO_SS_HOST:/@jp.177.2.nodes.test:/" \
      -e "s/@$DEMO_SS2_HOST:/@sg.nodes.test:/" -e "s/@$DEMO_DEAD_HOST:/@us.nodes.test:/" \
      -e "s/@$DEMO_KINDS_HOST:/@kinds.nodes.test:/" >"$out/nodes.txt"
  sed -e "s/server: $DEMO_VLESS_HOST,/server: vip-hk.177.201.nodes.test,/" \
    -e "s/server: $DEMO_SS_HOST,/server: vip-jp.177.2.nodes.test,/" \
    -e "s/server: $DEMO_DEAD_HOST,/server: vip-us.nodes.test,/" \
    -e "s/server: $DEMO_KINDS_HOST,/server: vip-kinds.nodes.test,/" \
    "$dir/member.yaml" >"$out/member.yaml"
  DEMO_SERVICE_EXTRA=(--dns-port 53
    --dns-record "hk.177.201.nodes.test=$DEMO_VLESS_HOST/150"
    --dns-record "jp.177.2.nodes.test=$DEMO_SS_HOST/30"
    --dns-record "sg.nodes.test=$DEMO_SS2_HOST/90"
    --dns-record "us.nodes.test=$DEMO_DEAD_HOST/10"
    --dns-record "vip-hk.177.201.nodes.test=$DEMO_VLESS_HOST/30"
    --dns-record "vip-jp.177.2.nodes.test=$DEMO_SS_HOST/90"
    --dns-record "vip-us.nodes.test=$DEMO_DEAD_HOST/10"
    --dns-record "kinds.nodes.test=$DEMO_KINDS_HOST/200"
    --dns-record "vip-kinds.nodes.test=$DEMO_KINDS_HOST/200")
}
