#!/usr/bin/env bash
# Runs a command inside a private network namespace and a private process-id namespace, so that
# the proxy core's fixed ports, the names it resolves and the processes it kills by name are the
# test's alone. /etc/hosts inside maps the connectivity-check host and the test web hosts (one of
# them under the development rule sets' mainland-China suffix) to loopback. Needs root (CI runs as root).
#
#   tests/engine/sandbox.sh COMMAND [ARGS...]
set -euo pipefail

name="nimbrel-test-$$"
cleanup() {
  ip netns del "$name" 2>/dev/null || true
  rm -rf "/etc/netns/$name"
}
trap cleanup EXIT

mkdir -p "/etc/netns/$name"
cat >"/etc/netns/$name/hosts" <<HOSTS
127.0.0.1 localhost
127.0.0.1 www.gstatic.com
127.0.0.1 web.nimbrel.test
127.0.0.1 node.nimbrel.test
127.0.0.1 web.cn.nimbrel.test
HOSTS
ip netns add "$name"
ip netns exec "$name" ip link set lo up
# Inside, the command is process 1 of its own process-id namespace with its own /proc.
ip netns exec "$name" unshare --pid --fork --mount-proc env NIMBREL_SANDBOX="$name" "$@"
