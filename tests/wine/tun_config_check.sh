#!/usr/bin/env bash
# The TUN configuration as the Windows build renders it passes the Windows core's own check under
# wine: the same DNS section, sniffing, DNS capture and IPv6 refusal as on Linux. The core's TUN
# needs no driver of the client's: sing-box carries wintun's DLL inside itself and loads it when the
# TUN inbound starts (which `check` does not do; that needs a Windows machine with rights).
#   tests/wine/tun_config_check.sh BUILD_MINGW
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(readlink -f "$1")
source scripts/core-version.sh
source tests/wine/prefix.sh
[ -f "$NIMBREL_CORE_WIN_BIN" ] || { echo "tun_config_check: no Windows core; run scripts/setup"; exit 77; }
work=$build/wine-tun-check
rm -rf "$work"
mkdir -p "$work/rules"
cp binaries/*.srs "$work/rules/"
cp "$NIMBREL_CORE_WIN_BIN" "$work/sing-box.exe"
wine_core_prefix "$build/wineprefix-tun-check" "$build/wine-standins"
rules=$(winepath -w "$work/rules")
failures=0
while read -r direct remote; do
  wine "$build/wine-tools/render_config.exe" "$rules" $direct $remote >"$work/config.json"
  grep -q '"hijack-dns"' "$work/config.json"
  if wine "$work/sing-box.exe" check -c "$(winepath -w "$work/config.json")"; then
    echo "ok   the Windows core takes the TUN configuration ${direct:-(default resolvers)}"
  else
    echo "FAIL the Windows core refuses the TUN configuration ${direct:-(default resolvers)}"
    failures=$((failures + 1))
  fi
done <<'CASES'

223.5.5.5 https://1.1.1.1/dns-query
tcp://[2400:3200::1]:5353 tls://9.9.9.9:853
CASES
wineserver -k 2>/dev/null || true
((failures == 0))
