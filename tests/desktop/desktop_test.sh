#!/usr/bin/env bash
# Desktop layer: the real program under Xvfb with a private session bus.
#   desktop_test.sh PROGRAM X11_PROBE PAGE_CHECKS ARTIFACT_DIR
# PAGE_CHECKS "-" tests a program without the test copy's page hook (the installed product): the
# window, close, second start, tray and signals, without the checks made from inside the page.
# Re-runs itself inside dbus-run-session + xvfb-run when no test display is set up yet.
set -uo pipefail
PROGRAM=$1 PROBE=$2 CHECKS=$3 ARTIFACTS=$4
TITLE='Nimbrel加速 Nimbrel'

# The page's start-up requests go to the build's default service origin. As root, run without
# the machine's network so that they fail on the spot and no lookup ever leaves the machine.
if [[ -z ${NIMBREL_DESKTOP_TEST_INNER:-} && -z ${NIMBREL_DESKTOP_TEST_OFFLINE:-} && $(id -u) == 0 ]] &&
  unshare --net true 2>/dev/null; then
  export NIMBREL_DESKTOP_TEST_OFFLINE=1
  exec unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

if [[ -z ${NIMBREL_DESKTOP_TEST_INNER:-} ]]; then
  export NIMBREL_DESKTOP_TEST_INNER=1
  exec dbus-run-session -- xvfb-run -a -s '-screen 0 1280x1024x24 -nolisten tcp' "$0" "$@"
fi

mkdir -p "$ARTIFACTS"
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
export LANG=C.UTF-8 HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache \
  XDG_RUNTIME_DIR=$WORK/run GSETTINGS_BACKEND=keyfile
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
HOOKED=true
[[ $CHECKS != - ]] || HOOKED=false
if $HOOKED; then
  # The page checks use the browser tests' missing-glyph measurement.
  cat "$(dirname "$0")/../web/missing_glyphs.js" "$CHECKS" >"$WORK/page_checks.js"
  export NIMBREL_TEST_SCRIPT=$WORK/page_checks.js
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
expect_eq() { # NAME ACTUAL EXPECTED
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: got [$2], expected [$3]"; fi
}

# Polls COMMAND until it succeeds; gives up after about 60 s (a loaded CI machine is slow).
wait_for() {
  for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
window_id() { "$PROBE" find "$TITLE" | head -1; }
window_count() { "$PROBE" find "$TITLE" | wc -l; }
map_state() { "$PROBE" state "$1" | cut -d' ' -f1; }
is_mapped() { [[ $(map_state "$1") == mapped ]]; }
is_unmapped() { [[ $(map_state "$1") == unmapped ]]; }
answer() { grep -m1 "^$2 " "$1" | cut -d' ' -f2-; }
has_line() { grep -q "^$2 " "$1"; }
screenshot() { import -window root "$ARTIFACTS/$1.png" 2>/dev/null || true; }
# The window's area on screen holds more than one colour: the page has been drawn into it.
window_drawn() {
  local state x y w h
  read -r state x y w h < <("$PROBE" state "$WIN")
  [[ $state == mapped ]] || return 1
  import -window root -crop "${w}x$h+$x+$y" "$WORK/area.png" 2>/dev/null &&
    [[ $(convert "$WORK/area.png" -format '%k' info:) -gt 1 ]]
}
# A screenshot of the drawn window; a window that stays one flat colour fails the test.
screenshot_drawn() { # NAME
  if wait_for window_drawn; then
    screenshot "$1"
  else
    fail "$1: the window stayed one flat colour"
    screenshot "$1"
  fi
}

# Starts the first copy; sets PID, OUT and WIN.
start_first() { # RUN_NAME
  OUT=$WORK/$1.out
  : >"$OUT"
  NIMBREL_TEST_OUT=$OUT "$PROGRAM" >"$WORK/$1.log" 2>&1 &
  PID=$!
  wait_for window_id || { fail "$1: no window titled '$TITLE'"; cat "$WORK/$1.log"; return 1; }
  WIN=$(window_id)
  $HOOKED || return 0
  wait_for has_line "$OUT" done || { fail "$1: page checks did not finish"; cat "$OUT"; return 1; }
  # After the checks the page reports its first frame drawn (two animation frames later).
  wait_for has_line "$OUT" painted || fail "$1: the page reported no drawn frame"
}

# The tray menu as a tray host sees it: the dbusmenu of the StatusNotifierItem "main-tray".
tray_owner() {
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    if gdbus call --session --dest "$name" --object-path "$TRAY_PATH" \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id 2>/dev/null |
      grep -q "'main-tray'"; then
      echo "$name"
      return 0
    fi
  done
  return 1
}
tray_menu_path() { # OWNER
  gdbus call --session --dest "$1" --object-path "$TRAY_PATH" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu | grep -o "'/[^']*'" | tr -d "'"
}
TRAY_PATH=/org/ayatana/NotificationItem/main_tray
# One item of a GetLayout answer by its label: its id, and its radio state (1 marked, 0 not).
tray_item() { echo "$1" | grep -o "([0-9]*, {[^}]*'label': <'$2'>[^}]*}"; }
tray_item_id() { tray_item "$1" "$2" | grep -o '^([0-9]*' | tr -d '('; }
tray_toggle_state() { tray_item "$1" "$2" | grep -o "'toggle-state': <[0-9-]*>" | grep -o '[0-9-]*>' | tr -d '>'; }
SETTINGS=$XDG_CONFIG_HOME/com.nimbrelvpn.client/settings.json

echo "== first start"
start_first run1 || exit 1
screenshot_drawn window-first-start
read -r state x y w h < <("$PROBE" state "$WIN")
expect_eq "window is shown" "$state" mapped
expect_eq "inner size" "${w}x$h" 400x528
expect_eq "centred on the 1280x1024 screen" "$x,$y" "$(((1280 - 400) / 2)),$(((1024 - 528) / 2))"
expect_eq "minimum size" "$("$PROBE" minsize "$WIN")" "360 480"
expect_eq "one window" "$(window_count)" 1

if $HOOKED; then
  echo "== bridge round trip"
  expect_eq "first script ran" "$(grep -c '^first-script [0-9]*$' "$OUT")" 1
  expect_eq "get_version" "$(answer "$OUT" version)" '{"ok":"v0.1.0"}'
  expect_eq "internal invoke" "$(answer "$OUT" internal-version)" '{"ok":"v0.1.0"}'
  expect_eq "unknown command" "$(answer "$OUT" unknown)" '{"err":"command Status not found"}'
  expect_eq "argument error" "$(answer "$OUT" bad-args)" \
    '{"err":"invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"}'
  expect_eq "malformed request" "$(answer "$OUT" malformed-object)" \
    '{"ok":[null,"malformed request: not an object"]}'
  expect_eq "request without a command name" "$(answer "$OUT" malformed-cmd)" \
    '{"ok":[9,"malformed request: `cmd` must be a string"]}'
  expect_eq "answers in arrival order" "$(answer "$OUT" in-order)" \
    '[{"ok":null},{"ok":true},{"ok":null},{"ok":false}]'
  expect_eq "nothing stored before the first run" "$(answer "$OUT" stored)" null
  expect_eq "the desktop asks for no dark look" "$(answer "$OUT" system-theme)" '{"ok":"light"}'
  expect_eq "Chinese drawn with real glyphs, not missing-glyph boxes" "$(answer "$OUT" glyph-problems)" '[]'
  checked=$(answer "$OUT" glyphs-checked)
  ((${checked:-0} >= 100)) && pass "$checked Chinese characters measured" || fail "only [$checked] Chinese characters measured"
fi

echo "== close hides"
"$PROBE" close "$WIN"
wait_for is_unmapped "$WIN" && pass "close request hides the window" || fail "window still shown after close"
kill -0 "$PID" 2>/dev/null && pass "process alive after close" || fail "process ended on close"
screenshot window-closed

echo "== second start"
NIMBREL_TEST_OUT=$WORK/second.out timeout 60 "$PROGRAM" >"$WORK/second.log" 2>&1
expect_eq "second start exit code" "$?" 0
wait_for is_mapped "$WIN" && pass "hidden window shown again" || fail "window not shown by second start"
expect_eq "still one window" "$(window_count)" 1
if $HOOKED; then
  [[ ! -s $WORK/second.out ]] && pass "second copy loaded no page" || fail "second copy ran a page"
fi
kill -0 "$PID" 2>/dev/null && pass "first copy still running" || fail "first copy ended"
screenshot_drawn window-after-second-start

# The system proxy as the client sets it: manual, HTTP and HTTPS at its own listener.
leave_own_proxy_on() {
  gsettings set org.gnome.system.proxy mode manual
  local scheme
  for scheme in http https; do
    gsettings set "org.gnome.system.proxy.$scheme" host 127.0.0.1
    gsettings set "org.gnome.system.proxy.$scheme" port 10809
  done
}

echo "== tray"
if wait_for tray_owner; then
  OWNER=$(tray_owner)
  MENU_PATH=$(tray_menu_path "$OWNER")
  layout=$(gdbus call --session --dest "$OWNER" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
  echo "$layout" >"$ARTIFACTS/tray-menu.txt"
  labels=$(echo "$layout" | grep -o "'label': <'[^']*'>" | sed "s/'label': <'\(.*\)'>/\1/" | paste -sd'|')
  expect_eq "tray menu items in order" "$labels" '显示主界面|未连接|连接|节点|代理模式|智能分流|全局|退出'
  # Offline, no node list: nothing to connect to yet.
  tray_item "$layout" 连接 | grep -q "'enabled': <false>" && pass "连接 disabled without nodes" || fail "连接 enabled without nodes"
  icon=$(gdbus call --session --dest "$OWNER" --object-path "$TRAY_PATH" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconName)
  expect_eq "tray icon not connected" "$icon" "(<'nimbrel-tray'>,)"
  [[ -s $XDG_RUNTIME_DIR/com.nimbrelvpn.client-tray/nimbrel-tray-connected.png ]] &&
    pass "connected tray icon written" || fail "no connected tray icon"
  quit_id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'退出'>[^}]*}" | grep -o '^([0-9]*' | tr -d '(')
  echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'未连接'>[^}]*}" | grep -q "'enabled': <false>" &&
    pass "status line disabled" || fail "status line not disabled"
  title=$(gdbus call --session --dest "$OWNER" --object-path "$TRAY_PATH" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title)
  expect_eq "tray title (tooltip)" "$title" "(<'Nimbrel加速'>,)"
  expect_eq "tray marks 智能分流 at first" "$(tray_toggle_state "$layout" 智能分流)|$(tray_toggle_state "$layout" 全局)" '1|0'
  # Choosing 全局 from the tray: kept in settings.json, and the menu marks it.
  gdbus call --session --dest "$OWNER" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.Event "$(tray_item_id "$layout" 全局)" clicked '<0>' 0 >/dev/null
  settings_say() { grep -q "\"proxy_mode\": \"global\"" "$SETTINGS"; }
  wait_for settings_say && pass "tray's 全局 kept in settings.json" || fail "settings.json: [$(cat "$SETTINGS" 2>&1)]"
  tray_marks_global() {
    local now
    now=$(gdbus call --session --dest "$OWNER" --object-path "$MENU_PATH" \
      --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
    [[ $(tray_toggle_state "$now" 全局)$(tray_toggle_state "$now" 智能分流) == 10 ]]
  }
  wait_for tray_marks_global && pass "tray marks 全局" || fail "tray does not mark 全局"
  # A system proxy left on at the client's own address (the keyfile backend is this test's
  # private GSettings store); one pointing anywhere else is the user's and stays.
  leave_own_proxy_on
  gdbus call --session --dest "$OWNER" --object-path "$MENU_PATH" \
    --method com.canonical.dbusmenu.Event "$quit_id" clicked '<0>' 0 >/dev/null
  wait "$PID"
  expect_eq "tray quit exit code" "$?" 0
  expect_eq "quit switched the system proxy off" "$(gsettings get org.gnome.system.proxy mode)" "'none'"
else
  fail "no StatusNotifierItem 'main-tray' on the session bus"
  kill "$PID"; wait "$PID"
fi

echo "== web storage survives a restart"
# The desktop's color scheme asks for the dark look (this test's private GSettings store).
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
start_first run2 || exit 1
$HOOKED && expect_eq "stored value from the first run" "$(answer "$OUT" stored)" '"written-by-nimbrel://app/index.html"'
$HOOKED && expect_eq "the desktop's prefer-dark color scheme" "$(answer "$OUT" system-theme)" '{"ok":"dark"}'
gsettings reset org.gnome.desktop.interface color-scheme
echo "== terminated by a signal (a logout): the same clean-up as quit"
leave_own_proxy_on
kill -TERM "$PID"
wait "$PID"
expect_eq "exit code after SIGTERM" "$?" 0
expect_eq "SIGTERM switched the system proxy off" "$(gsettings get org.gnome.system.proxy mode)" "'none'"

echo "== tray icon turned off: kept between runs, and a close minimises instead of hiding"
printf '{"tray_icon": false}\n' >"$SETTINGS"
# And GTK's own setting asks for the dark look.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-application-prefer-dark-theme=true\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
start_first run3 || exit 1
$HOOKED && expect_eq "GTK's prefer-dark setting" "$(answer "$OUT" system-theme)" '{"ok":"dark"}'
tray_status() {
  gdbus call --session --dest "$(tray_owner)" --object-path "$TRAY_PATH" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Status
}
tray_passive() { [[ $(tray_status) == "(<'Passive'>,)" ]]; }
wait_for tray_passive && pass "tray icon hidden from the start" || fail "tray status: [$(tray_status)]"
"$PROBE" close "$WIN"
sleep 1
is_mapped "$WIN" && pass "close without a tray icon keeps the window reachable" || fail "window hidden with no tray icon"
kill -0 "$PID" 2>/dev/null && pass "process alive after close" || fail "process ended on close"
kill -TERM "$PID"
wait "$PID"
expect_eq "exit code after SIGTERM" "$?" 0
rm -f "$SETTINGS" "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# Hides the first copy's window, starts a second copy and expects it to show that window and end.
close_then_start_again() { # LABEL LOG_NAME
  "$PROBE" close "$WIN"
  wait_for is_unmapped "$WIN" || fail "$1: window still shown after close"
  timeout 60 "$PROGRAM" >"$WORK/$2.log" 2>&1
  expect_eq "$1: second start exit code" "$?" 0
  wait_for is_mapped "$WIN" && pass "$1: hidden window shown again" || fail "$1: window not shown"
  expect_eq "$1: still one window" "$(window_count)" 1
}

echo "== a session bus that will not give the program its name: it starts as the first copy"
cat >"$WORK/deny-own.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$WORK</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <deny own="*"/>
  </policy>
</busconfig>
EOF
(
  bus=$(dbus-daemon --config-file="$WORK/deny-own.conf" --fork --print-address=1 --print-pid=1)
  BUS_PID=$(echo "$bus" | tail -1)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | head -1)
  trap 'kill "$BUS_PID" 2>/dev/null' EXIT
  start_first denied || exit 1
  pass "denied name: window shown$($HOOKED && echo " and page checks done")"
  close_then_start_again "denied name" denied-second
  kill -TERM "$PID"; wait "$PID"
  expect_eq "denied name: exit code after SIGTERM" "$?" 0
  exit "$failures"
)
failures=$((failures + $?))

echo "== without a session bus: one copy per user and display"
(
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-bus
  start_first nobus || exit 1
  close_then_start_again "no bus" nobus-second
  screenshot_drawn window-no-bus
  kill "$PID"; wait "$PID" 2>/dev/null
  exit "$failures"
)
failures=$((failures + $?))

echo "== $failures failure(s)"
[[ $failures -eq 0 ]]
