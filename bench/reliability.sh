#!/usr/bin/env bash
# Reliability of the connection engine through the headless runner, against the demo's node servers
# and the real core:
#   1. status polls with a live core: the runner's resident memory may grow by less than 1 MiB
#   2. connect/disconnect cycles: no leftover core, no leaked file descriptor, the proxy off at the end
#   3. the core killed at a random moment during a poll: the next poll says disconnected, proxy off
# Usage: bench/reliability.sh [--polls N] [--cycles N] [--kills N]   (defaults 3600, 200, 5)
# As root it runs in private network, mount and process namespaces like the end-to-end test.
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${NIMBREL_DEMO_BUILD:-$ROOT/build-demo}
STATE=$BUILD/demo-world
POLLS=3600 CYCLES=200 KILLS=5
args=("$@")
while (($#)); do
  case $1 in
    --polls) POLLS=$2; shift 2 ;;
    --cycles) CYCLES=$2; shift 2 ;;
    --kills) KILLS=$2; shift 2 ;;
    --isolated) ISOLATED=1; shift ;;
    *) echo "usage: $0 [--polls N] [--cycles N] [--kills N]" >&2; exit 2 ;;
  esac
done
source scripts/core-version.sh
source tests/demo/world.sh

if [ -z "${ISOLATED:-}" ]; then
  demo_world_prepare "$STATE"
  demo_build "$BUILD" "$STATE" nimbrel-cli nimbrel-demo-service >/dev/null
  demo_isolate reliability "$SELF" "${args[@]}"
else
  ip link set lo up
fi

RUN=$BUILD/reliability-run
rm -rf "$RUN"
mkdir -p "$RUN"
export DEMO_LOG_DIR=$RUN
failures=0
CLI_PID=""
cleanup() {
  [ -z "$CLI_PID" ] || kill -KILL "$CLI_PID" $(demo_children "$CLI_PID") 2>/dev/null || true
  demo_world_stop
}
trap cleanup EXIT

demo_world_start "$STATE" "$(demo_exe "$BUILD" nimbrel-demo-service)" "$NIMBREL_CORE_BIN"
demo_client_env "$RUN/home" "$STATE/certs/bundle.pem"

coproc CLI { exec "$(demo_exe "$BUILD" nimbrel-cli)" 2>"$RUN/cli.err"; }
CLI_PID=$CLI_PID
ask() {
  printf '%s\n' "$1" >&"${CLI[1]}"
  IFS= read -r ANSWER <&"${CLI[0]}"
}
# Every request has exactly one answer line; a version request shows the two are still in step.
in_step() {
  ask '{"cmd":"get_version"}'
  [[ $ANSWER == '{"ok":"v'* ]] || { echo "reliability: runner answers out of step: $ANSWER" >&2; exit 1; }
}
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$CLI_PID/status"; }
fd_count() { ls "/proc/$CLI_PID/fd" | wc -l; }
live_cores() {
  local pid
  for pid in $(demo_children "$CLI_PID"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sing-box ] &&
      ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" && echo "$pid"
  done
  return 0
}
proxy_mode() { gsettings get org.gnome.system.proxy mode; }
check() { # $1 true/false, $2 text
  if [ "$1" = true ]; then echo "  ok    $2"; else echo "  FAIL  $2"; failures=$((failures + 1)); fi
}
is() { [ "$@" ] && echo true || echo false; }

ask '{"cmd":"fetch_nodes_cmd","args":{"url":null}}'
node=$(node -e 'const a = JSON.parse(process.argv[1]).ok; console.log(JSON.stringify(a[0]))' "$ANSWER")
echo "reliability: node $(node -e 'console.log(JSON.parse(process.argv[1]).name)' "$node")"

# 1. Status polls with a live core.
ask "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}"
[ "$ANSWER" = '{"ok":null}' ] || { echo "connect failed: $ANSWER"; exit 1; }
for _ in $(seq 100); do ask '{"cmd":"status"}'; done # warm-up: allocator pools, TLS and resolver state
rss0=$(rss_kib)
start=$(date +%s%N)
for _ in $(seq "$POLLS"); do ask '{"cmd":"status"}'; done
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
rss1=$(rss_kib)
growth=$((rss1 - rss0))
echo "1. $POLLS status polls with a live core: RSS $rss0 -> $rss1 KiB (growth $growth KiB), $((elapsed_ms * 1000 / POLLS)) us per poll"
check "$(is "$growth" -lt 1024)" "RSS growth below 1 MiB"
check "$(node -e 'process.exit(JSON.parse(process.argv[1]).ok.connected ? 0 : 1)' "$ANSWER" && echo true || echo false)" \
  "the last poll still reports connected"
ask '{"cmd":"disconnect"}'
in_step

# 2. Connect/disconnect cycles.
fd0=$(fd_count)
bad_connects=0
for i in $(seq "$CYCLES"); do
  ask "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}"
  [ "$ANSWER" = '{"ok":null}' ] || { bad_connects=$((bad_connects + 1)); echo "  cycle $i: $ANSWER"; }
  ask '{"cmd":"disconnect"}'
done
in_step
fd1=$(fd_count)
cores=$(live_cores)
echo "2. $CYCLES connect/disconnect cycles: fds $fd0 -> $fd1, failed connects $bad_connects, cores left: ${cores:-none}, proxy $(proxy_mode)"
# A connect whose tunnel check gives up under load is the product's fixed timing at work, not a
# leak; it is reported above and the clean-up checks below hold for it too.
check "$(is "$fd1" -le "$fd0")" "no leaked file descriptor"
check "$(is -z "$cores")" "no leftover core"
check "$(is "$(proxy_mode)" = "'none'")" "system proxy off at the end"

# 3. The core killed at a random moment during a poll.
detected=0
for k in $(seq "$KILLS"); do
  ask "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}"
  [ "$ANSWER" = '{"ok":null}' ] || { echo "  kill $k: connect failed: $ANSWER"; continue; }
  for _ in $(seq $((RANDOM % 20))); do ask '{"cmd":"status"}'; done
  core=$(live_cores)
  # Kill while a poll is in flight; that poll may see either state, the next one must see the loss.
  printf '%s\n' '{"cmd":"status"}' >&"${CLI[1]}"
  sleep "0.0$((RANDOM % 10))"
  kill -KILL $core
  IFS= read -r ANSWER <&"${CLI[0]}"
  # Dead means reapable: the leader is a zombie and its other threads are gone too (a zombie
  # leader with live threads cannot be waited for yet).
  for _ in $(seq 500); do
    [ ! -e "/proc/$core" ] && break
    grep -q '^State:[[:space:]]*Z' "/proc/$core/status" 2>/dev/null &&
      [ "$(ls "/proc/$core/task" 2>/dev/null | wc -l)" -le 1 ] && break
    sleep 0.01
  done
  ask '{"cmd":"status"}'
  if node -e 'process.exit(JSON.parse(process.argv[1]).ok.connected === false ? 0 : 1)' "$ANSWER" &&
    [ "$(proxy_mode)" = "'none'" ] && [ -z "$(live_cores)" ]; then
    detected=$((detected + 1))
  else
    echo "  kill $k: after the kill: $ANSWER, proxy $(proxy_mode)"
  fi
  ask '{"cmd":"disconnect"}'
done
echo "3. core killed during polling: detected on the next poll with the proxy off in $detected of $KILLS"
check "$(is "$detected" = "$KILLS")" "every kill detected on the next poll, proxy off"

exec {CLI[1]}>&-
wait "$CLI_PID" || true
CLI_PID=""
((failures == 0)) && echo "reliability: PASS" || { echo "reliability: $failures check(s) failed"; exit 1; }
