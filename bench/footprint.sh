#!/usr/bin/env bash
# Footprint of the client beside its floors, measured in one run on this machine:
#   start to first script run, UI and web-process RSS after idle and after 3,600 status polls
#   (driven through the real bridge at speed), stripped executable size  — floor: a bare WebKitGTK
#   window (bench/webview_floor.c);
#   connect time and poll cost (headless runner)  — floor: a bare sing-box start until its
#   controller's delay test answers, and a bare controller traffic request.
# Prints a Markdown table and writes it to build-demo/footprint.md.
# Usage: bench/footprint.sh [--polls N] [--runs N] [--start-only]   (defaults 3600 and 5)
#   --start-only: only the start-up and idle RSS rows (a minute or two instead of ten).
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${NIMBREL_DEMO_BUILD:-$ROOT/build-demo}
STATE=$BUILD/demo-world
POLLS=3600 RUNS=5
args=("$@")
while (($#)); do
  case $1 in
    --polls) POLLS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --isolated) ISOLATED=1; shift ;;
    --start-only) START_ONLY=1; shift ;;
    *) echo "usage: $0 [--polls N] [--runs N] [--start-only]" >&2; exit 2 ;;
  esac
done
source scripts/core-version.sh
source tests/demo/world.sh

if [ -z "${ISOLATED:-}" ]; then
  demo_world_prepare "$STATE"
  demo_build "$BUILD" "$STATE" nimbrel nimbrel-testshell nimbrel-cli nimbrel-demo-service >/dev/null
  # shellcheck disable=SC2046
  cc -O2 -o "$BUILD/webview-floor" bench/webview_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
  c++ -O2 -o "$BUILD/x11-probe" tests/desktop/x11_probe.cpp $(pkg-config --cflags --libs x11)
  demo_isolate footprint "$SELF" "${args[@]}"
else
  ip link set lo up
fi

RUN=$BUILD/footprint-run
rm -rf "$RUN"
mkdir -p "$RUN"
export DEMO_LOG_DIR=$RUN
XVFB_PID="" BUS_PID="" WINDOW_PID="" CLI_PID=""
cleanup() {
  for pid in $WINDOW_PID $CLI_PID; do kill -KILL "$pid" $(demo_children "$pid") 2>/dev/null || true; done
  demo_world_stop
  [ -z "$BUS_PID" ] || kill "$BUS_PID" 2>/dev/null || true
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

demo_world_start "$STATE" "$(demo_exe "$BUILD" nimbrel-demo-service)" "$NIMBREL_CORE_BIN"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$RUN/xvfb.display" 2>"$RUN/xvfb.log" &
XVFB_PID=$!
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$RUN/bus.address" &
BUS_PID=$!
for _ in $(seq 100); do [ -s "$RUN/xvfb.display" ] && [ -s "$RUN/bus.address" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$RUN/xvfb.display")"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$RUN/bus.address")"

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() {
  local child
  for child in $(demo_children "$1"); do echo "$child"; descendants "$child"; done
}
# The descendants of $1 whose name starts with $2.
named_descendants() {
  local pid
  for pid in $(descendants "$1"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$2"* ]] && echo "$pid"
  done
  return 0
}
# Their RSS in KiB, summed.
named_rss_kib() {
  local total=0 pid
  for pid in $(named_descendants "$1" "$2"); do total=$((total + $(rss_kib "$pid"))); done
  echo "$total"
}
# RSS in KiB per mapped file (anonymous memory, heap and stack by their kernel names) of $1, or of
# its descendants whose name starts with $2 when given: "KIB NAME" lines.
rss_by_mapping() {
  local pids=$1 pid
  [ -n "${2:-}" ] && pids=$(named_descendants "$1" "$2")
  for pid in $pids; do cat "/proc/$pid/smaps" 2>/dev/null; done | awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anonymous]" : $6 }
    /^Rss:/ { rss[name] += $2 }
    END { for (n in rss) print rss[n], n }'
}
# The mappings where $1 holds at least 256 KiB more than $2 (files of rss_by_mapping), largest
# first, as one Markdown list.
mapping_split() {
  awk 'NR == FNR { floor[$2] = $1; next } { d = $1 - floor[$2]; if (d >= 256) print d, $2 }' "$2" "$1" |
    sort -rn | awk '{ printf "%s%s +%.1f MiB", (NR > 1 ? ", " : ""), $2, $1 / 1024 }'
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
growth() { # $1 variable prefix, $2 suffix: RSS in KiB at the points warm, polls, again
  local a b c
  a=${1}_warm${2:-} b=${1}_polls${2:-} c=${1}_again${2:-}
  printf '%s → %s → %s (%+d, %+d KiB)' "$(mib "${!a}")" "$(mib "${!b}")" "$(mib "${!c}")" \
    $((${!b} - ${!a})) $((${!c} - ${!b}))
}
wait_line() { # $1 file, $2 prefix; prints the line
  for _ in $(seq 3000); do
    grep -m1 "^$2" "$1" 2>/dev/null && return 0
    grep -m1 "^failed" "$1" 2>/dev/null && return 1
    sleep 0.05
  done
  return 1
}
stop_window() {
  kill -KILL "$WINDOW_PID" $(descendants "$WINDOW_PID") 2>/dev/null || true
  wait "$WINDOW_PID" 2>/dev/null || true
  WINDOW_PID=""
}
# Starts $2 with a fresh private home, page script $3 (may be empty) and further arguments; sets
# WINDOW_PID and START_MS.
start_window() {
  local name=$1 program=$2 script=${3:-}
  shift $(($# < 3 ? $# : 3))
  rm -rf "$RUN/$name.home" "$RUN/$name.out"
  demo_client_env "$RUN/$name.home" "$STATE/certs/bundle.pem"
  local t0
  t0=$(date +%s%3N)
  if [ -n "$script" ]; then
    NIMBREL_TEST_OUT=$RUN/$name.out NIMBREL_TEST_SCRIPT=$script "$program" "$@" >"$RUN/$name.log" 2>&1 &
  else
    NIMBREL_TEST_OUT=$RUN/$name.out "$program" "$@" >"$RUN/$name.log" 2>&1 &
  fi
  WINDOW_PID=$!
  local line
  line=$(wait_line "$RUN/$name.out" first-script) || { echo "footprint: $name never ran its first script" >&2; exit 1; }
  START_MS=$((${line#first-script } - t0))
}

# ---- start to first script run (median of RUNS) ----
# Taken in turns, so that a change in the machine's load falls on both alike.
for _ in $(seq "$RUNS"); do
  for who in client floor; do
    program=$(demo_exe "$BUILD" nimbrel-testshell)
    [ $who = floor ] && program=$BUILD/webview-floor
    start_window "$who-start" "$program"
    echo "$START_MS" >>"$RUN/$who.start"
    stop_window
  done
done
client_start=$(median <"$RUN/client.start")
floor_start=$(median <"$RUN/floor.start")

# ---- RSS after idle, and the client's after the polls ----
sed -e "s/__BLOB_PORT__/$DEMO_BLOB_PORT/" -e "s/__POLLS__/$POLLS/" bench/poll_scenario.js >"$RUN/poll.js"
start_window floor-idle "$BUILD/webview-floor"
sleep 10
floor_ui=$(rss_kib "$WINDOW_PID")
floor_web=$(named_rss_kib "$WINDOW_PID" WebKitWebProces)
rss_by_mapping "$WINDOW_PID" >"$RUN/floor-ui.maps"
rss_by_mapping "$WINDOW_PID" WebKitWebProces >"$RUN/floor-web.maps"
stop_window
# Memory of the window and its web process at each report of a poll scenario: right away, and
# again after SETTLE seconds, since an hour of real polls leaves the allocators a second between
# requests to give memory back and the run at speed leaves them none. Sets ${who}_{ui,web}_$point
# and ${who}_{ui,web}_${point}_settled.
SETTLE=10
measure_at() { # $1 who, $2 point
  printf -v "$1_ui_$2" %s "$(rss_kib "$WINDOW_PID")"
  printf -v "$1_web_$2" %s "$(named_rss_kib "$WINDOW_PID" WebKitWebProces)"
  sleep "$SETTLE"
  printf -v "$1_ui_$2_settled" %s "$(rss_kib "$WINDOW_PID")"
  printf -v "$1_web_$2_settled" %s "$(named_rss_kib "$WINDOW_PID" WebKitWebProces)"
}
sed -e "s/__POLLS__/$POLLS/" -e "s/__PAUSE_MS__/$(((SETTLE + 2) * 1000))/" bench/floor_poll_scenario.js >"$RUN/floor-poll.js"
if [ -z "${START_ONLY:-}" ]; then
  start_window floor-polls "$BUILD/webview-floor" "$RUN/floor-poll.js"
  for point in warm polls again; do
    wait_line "$RUN/floor-polls.out" $point >/dev/null || { echo "footprint: floor polls failed: $(cat "$RUN/floor-polls.out")" >&2; exit 1; }
    measure_at floor $point
  done
  stop_window
fi
start_window client-idle "$(demo_exe "$BUILD" nimbrel-testshell)" "$RUN/poll.js"
sleep 10 # start-up's subscription, probes, usage and update check are over by then
client_ui=$(rss_kib "$WINDOW_PID")
client_web=$(named_rss_kib "$WINDOW_PID" WebKitWebProces)
rss_by_mapping "$WINDOW_PID" >"$RUN/client-ui.maps"
rss_by_mapping "$WINDOW_PID" WebKitWebProces >"$RUN/client-web.maps"
if [ -n "${START_ONLY:-}" ]; then
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  cat <<EOF | tee "$BUILD/footprint-start.md"
| figure | client | floor | client / floor |
|---|---|---|---|
| start to first script run (median of $RUNS) | $client_start ms | $floor_start ms | $(ratio "$client_start" "$floor_start") |
| UI process RSS after 10 s idle | $(mib "$client_ui") | $(mib "$floor_ui") | $(ratio "$client_ui" "$floor_ui") |
| web process RSS after 10 s idle | $(mib "$client_web") | $(mib "$floor_web") | $(ratio "$client_web" "$floor_web") |
EOF
  echo
  echo "UI process above the floor, by mapping: $(mapping_split "$RUN/client-ui.maps" "$RUN/floor-ui.maps")"
  echo "web process above the floor, by mapping: $(mapping_split "$RUN/client-web.maps" "$RUN/floor-web.maps")"
  exit 0
fi
curl -sf -d '' "http://127.0.0.1:$DEMO_BLOB_PORT/gate/polls" >/dev/null
wait_line "$RUN/client-idle.out" warm >/dev/null || { echo "footprint: connect failed: $(cat "$RUN/client-idle.out")" >&2; exit 1; }
measure_at client warm
curl -sf -d '' "http://127.0.0.1:$DEMO_BLOB_PORT/gate/measure" >/dev/null
polls_line=$(wait_line "$RUN/client-idle.out" polls) || { echo "footprint: polls failed: $(cat "$RUN/client-idle.out")" >&2; exit 1; }
measure_at client polls
read -r _ gui_poll_ms _ <<<"$polls_line"
curl -sf -d '' "http://127.0.0.1:$DEMO_BLOB_PORT/gate/again" >/dev/null
wait_line "$RUN/client-idle.out" again >/dev/null || { echo "footprint: polls failed: $(cat "$RUN/client-idle.out")" >&2; exit 1; }
measure_at client again
stop_window

# ---- CPU: ticks of the UI and web processes over CPU_SECONDS in each state ----
CPU_SECONDS=20
HZ=$(getconf CLK_TCK)
TITLE='Nimbrel加速 Nimbrel'
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
web_pids() {
  local pid
  for pid in $(descendants "$1"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces* ]] && echo "$pid"
  done
}
# "total % (UI a, web b)" of a core for the window $1 over CPU_SECONDS.
cpu_of() {
  local webs ui0 ui1 web0=0 web1=0 pid
  webs=$(web_pids "$1")
  ui0=$(ticks "$1")
  for pid in $webs; do web0=$((web0 + $(ticks "$pid"))); done
  sleep "$CPU_SECONDS"
  ui1=$(ticks "$1")
  for pid in $webs; do web1=$((web1 + $(ticks "$pid"))); done
  awk -v u=$((ui1 - ui0)) -v w=$((web1 - web0)) -v s="$CPU_SECONDS" -v hz="$HZ" \
    'BEGIN {printf "%.2f %% (UI %.2f, web %.2f)", (u + w) / hz / s * 100, u / hz / s * 100, w / hz / s * 100}'
}
wait_count() { # $1 file, $2 exact line, $3 how many times
  for _ in $(seq 1200); do
    (($(grep -cx -- "$2" "$1" 2>/dev/null) >= $3)) && return 0
    sleep 0.05
  done
  echo "footprint: no '$2' (x$3) in $1: $(tr '\n' ' ' <"$1")" >&2
  exit 1
}
x_window() { # $1 exact title: the id of its visible top-level window
  for _ in $(seq 600); do
    "$BUILD/x11-probe" find "$1" 2>/dev/null | head -1 | grep . && return 0
    sleep 0.1
  done
  echo "footprint: no window titled '$1'" >&2
  exit 1
}
# The floor: a bare window showing the connect button in its connected look with the client's own
# style sheet, pulsing (root class "") or at rest ("pulse-resting").
pulse_page() {
  printf '<!DOCTYPE html><html lang="zh-CN" class="%s"><meta charset="utf-8"><title>floor</title><style>\n' "$1"
  cat web/styles.css
  printf '</style><div id="app"><div class="view active"><section class="connect-zone connected">'
  printf '<button class="connect-btn connected" type="button"><span class="connect-ring"></span>'
  printf '<span class="connect-core">⚡</span></button><div class="connect-label">已连接</div>'
  printf '</section></div></div>\n'
}
pulse_page "" >"$RUN/pulse.html"
pulse_page pulse-resting >"$RUN/still.html"
for page in pulse still; do
  start_window "floor-$page" "$BUILD/webview-floor" "" "$RUN/$page.html"
  sleep 5
  printf -v "floor_cpu_$page" %s "$(cpu_of "$WINDOW_PID")"
  stop_window
done
start_window floor-pulse-gpu "$BUILD/webview-floor" "" --gpu "$RUN/pulse.html"
sleep 5
floor_cpu_pulse_gpu=$(cpu_of "$WINDOW_PID")
stop_window

start_window client-cpu "$(demo_exe "$BUILD" nimbrel-testshell)" bench/cpu_scenario.js
CLIENT_CPU_PID=$WINDOW_PID
sleep 10 # start-up's subscription, probes, usage and update check are over by then
win=$(x_window "$TITLE") || exit 1
xdotool windowfocus "$win"
client_cpu_idle_shown=$(cpu_of "$CLIENT_CPU_PID")
"$BUILD/x11-probe" close "$win"
wait_count "$RUN/client-cpu.out" hidden-1 1
client_cpu_idle_hidden=$(cpu_of "$CLIENT_CPU_PID")
# A second start shows the window again; the page then connects.
timeout 60 "$(demo_exe "$BUILD" nimbrel-testshell)" >"$RUN/second-start.log" 2>&1
wait_count "$RUN/client-cpu.out" "label 已连接" 1
xdotool windowfocus "$win"
sleep 3
[ "$(grep -x 'pulsing\|resting' "$RUN/client-cpu.out" | tail -n1)" = pulsing ] ||
  { echo "footprint: the pulse is not running after connect" >&2; exit 1; }
client_cpu_shown=$(cpu_of "$CLIENT_CPU_PID")
# Another window takes the focus; the pulse rests after its delay.
start_window focus-taker "$BUILD/webview-floor" "" "$RUN/still.html"
FOCUS_TAKER_PID=$WINDOW_PID
rests=$(grep -cx resting "$RUN/client-cpu.out")
taker=$(x_window floor) || exit 1
xdotool windowfocus "$taker"
wait_count "$RUN/client-cpu.out" resting $((rests + 1))
client_cpu_unfocused=$(cpu_of "$CLIENT_CPU_PID")
kill -KILL "$FOCUS_TAKER_PID" $(descendants "$FOCUS_TAKER_PID") 2>/dev/null || true
WINDOW_PID=$CLIENT_CPU_PID
"$BUILD/x11-probe" close "$win"
wait_count "$RUN/client-cpu.out" hidden-2 1
client_cpu_hidden=$(cpu_of "$CLIENT_CPU_PID")
stop_window

# ---- stripped size ----
strip -o "$RUN/nimbrel.stripped" "$(demo_exe "$BUILD" nimbrel)"
strip -o "$RUN/floor.stripped" "$BUILD/webview-floor"
client_size=$(stat -c %s "$RUN/nimbrel.stripped")
floor_size=$(stat -c %s "$RUN/floor.stripped")

# ---- connect time and poll cost through the headless runner ----
demo_client_env "$RUN/cli.home" "$STATE/certs/bundle.pem"
coproc CLI { exec "$(demo_exe "$BUILD" nimbrel-cli)" 2>"$RUN/cli.err"; }
CLI_PID=$CLI_PID
ask() { printf '%s\n' "$1" >&"${CLI[1]}"; IFS= read -r ANSWER <&"${CLI[0]}"; }
ask '{"cmd":"fetch_nodes_cmd","args":{"url":null}}'
node=$(node -e 'console.log(JSON.stringify(JSON.parse(process.argv[1]).ok[0]))' "$ANSWER")
for _ in $(seq "$RUNS"); do
  t0=$(date +%s%N)
  ask "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}"
  t1=$(date +%s%N)
  [ "$ANSWER" = '{"ok":null}' ] || { echo "footprint: connect failed: $ANSWER" >&2; exit 1; }
  echo $(((t1 - t0) / 1000000)) >>"$RUN/connect.ms"
  ask '{"cmd":"disconnect"}'
done
connect_ms=$(median <"$RUN/connect.ms")
ask "{\"cmd\":\"connect\",\"args\":{\"node\":$node}}"
for _ in $(seq 50); do ask '{"cmd":"status"}'; done
t0=$(date +%s%N)
for _ in $(seq 1000); do ask '{"cmd":"status"}'; done
poll_us=$((($(date +%s%N) - t0) / 1000 / 1000))
config=$RUN/cli.home/config/com.nimbrelvpn.demo/config.json
secret=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).experimental.clash_api.secret || "")' "$config")
urls=()
for _ in $(seq 200); do urls+=(http://127.0.0.1:9097/connections); done
floor_poll_us=$(curl -s -o /dev/null -H 'Connection: close' -H 'Accept: application/json' -H "Authorization: Bearer $secret" \
  -w '%{time_total}\n' "${urls[@]}" | awk '{s += $1} END {printf "%d", s / NR * 1e6}')
ask '{"cmd":"disconnect"}'
for _ in $(seq "$RUNS"); do
  t0=$(date +%s%N)
  "$NIMBREL_CORE_BIN" run -c "$config" >/dev/null 2>&1 &
  core=$!
  until curl -sf -H "Authorization: Bearer $secret" 'http://127.0.0.1:9097/proxies/proxy/delay?timeout=3000&url=http://www.gstatic.com/generate_204' \
    2>/dev/null | grep -q '"delay"'; do
    sleep 0.01
    (($(date +%s%N) - t0 < 30000000000)) || { echo "footprint: the bare core never answered" >&2; exit 1; }
  done
  t1=$(date +%s%N)
  kill -KILL "$core"
  wait "$core" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000)) >>"$RUN/bare-core.ms"
done
floor_connect_ms=$(median <"$RUN/bare-core.ms")

table=$(cat <<EOF
| figure | client | floor | floor is |
|---|---|---|---|
| start to first script run (median of $RUNS) | $client_start ms | $floor_start ms | bare WebKitGTK window |
| CPU connected, window shown and focused (of one core, over $CPU_SECONDS s) | $client_cpu_shown | $floor_cpu_pulse | bare window: the same button and pulse |
| CPU connected, window shown, without focus for over 10 s | $client_cpu_unfocused | $floor_cpu_still | bare window: the same button at rest |
| CPU connected, window hidden | $client_cpu_hidden | — | |
| CPU disconnected, window shown / hidden | $client_cpu_idle_shown / $client_cpu_idle_hidden | — | |
| CPU of the same pulse through WebKit's GPU path (software GL here) | — | $floor_cpu_pulse_gpu | bare window as above, WebKit's default painting |
| UI process RSS after 10 s idle | $(mib "$client_ui") | $(mib "$floor_ui") | bare WebKitGTK window |
| web process RSS after 10 s idle | $(mib "$client_web") | $(mib "$floor_web") | bare WebKitGTK window |
| UI process RSS connected, right after 100 polls → $POLLS more → $POLLS more again | $(growth client_ui) | $(growth floor_ui) | bare WebKitGTK window answering the same requests without work |
| the same, each point $SETTLE s later | $(growth client_ui _settled) | $(growth floor_ui _settled) | the same |
| web process RSS, right after each | $(growth client_web) | $(growth floor_web) | the same |
| the same, each point $SETTLE s later | $(growth client_web _settled) | $(growth floor_web _settled) | the same |
| $POLLS status polls through the window's bridge | $gui_poll_ms ms ($((gui_poll_ms * 1000 / POLLS)) µs each) | — | |
| stripped executable | $((client_size / 1024)) KiB | $((floor_size / 1024)) KiB | bare WebKitGTK window |
| connect until the tunnel is proven (median of $RUNS; includes the fixed 1.5 s wait) | $connect_ms ms | $floor_connect_ms ms | bare sing-box start until its delay test answers |
| one status poll (headless runner, live core) | $poll_us µs | $floor_poll_us µs | one bare controller traffic request |
EOF
)
echo "$table" | tee "$BUILD/footprint.md"
{
  echo
  echo "UI process above the floor after 10 s idle, by mapping: $(mapping_split "$RUN/client-ui.maps" "$RUN/floor-ui.maps")"
  echo "web process above the floor after 10 s idle, by mapping: $(mapping_split "$RUN/client-web.maps" "$RUN/floor-web.maps")"
} | tee -a "$BUILD/footprint.md"
