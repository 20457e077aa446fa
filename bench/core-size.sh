#!/usr/bin/env bash
# Sizes of the proxy core and of what ships it, as they are on this machine now: the core of
# scripts/install-core (this machine's and the Windows one), the Debian package's own hardened
# build (as built and as shipped, stripped), the Debian package with its installed size, and the
# Windows installer and zip. Run after scripts/setup, scripts/package-deb and
# scripts/package-windows; what is missing shows as "-". Prints a Markdown table.
#   bench/core-size.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/core-version.sh

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
row() { # row <what> <file>
  if [ -f "$2" ]; then
    local bytes
    bytes=$(stat -L -c %s "$2")
    printf '| %s | %s | %s |\n' "$1" "$bytes" "$(mib "$bytes")"
  else
    printf '| %s | - | - |\n' "$1"
  fi
}

deb=$(ls build-deb/nimbrel_*_amd64.deb 2>/dev/null | head -1 || true)
setup=$(ls dist/nimbrel-*-windows-x64-setup.exe 2>/dev/null | head -1 || true)
zip=$(ls dist/nimbrel-*-windows-x64-portable.zip 2>/dev/null | head -1 || true)

echo "sing-box $NIMBREL_CORE_VERSION, tags $NIMBREL_CORE_TAGS"
echo
echo "| file | bytes | size |"
echo "|---|---|---|"
row "core, this machine (scripts/install-core)" "$NIMBREL_CORE_BIN"
row "core, Windows (sing-box.exe)" "$NIMBREL_CORE_WIN_BIN"
row "core, the Debian package's hardened build" build-deb/core/sing-box
row "core, as the Debian package ships it (stripped)" build-deb/package/sing-box
row "Debian package" "${deb:-/nonexistent}"
if [ -n "$deb" ]; then
  kib=$(dpkg-deb -f "$deb" Installed-Size)
  printf '| Debian package, installed (Installed-Size) | %s | %s |\n' "$((kib * 1024))" \
    "$(mib $((kib * 1024)))"
fi
row "Windows installer" "${setup:-/nonexistent}"
row "Windows portable zip" "${zip:-/nonexistent}"
