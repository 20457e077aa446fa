#!/usr/bin/env bash
# The Debian package as a user meets it: installed with apt-get, its files where the client looks
# and owned by root, the installed /usr/bin/nimbrel through the desktop check under Xvfb (window,
# close hides, second start shows it, tray quit), then purged with nothing of it left.
#   tests/package/deb_test.sh PACKAGE.deb X11_PROBE
# Needs root (or sudo) and no nimbrel package installed before it.
set -euo pipefail
DEB=$(realpath "$1") PROBE=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/core-version.sh"
ARTIFACTS=$ROOT/build-deb/desktop-artifacts
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq)

failures=0
check() { # check <what> <condition...>
  local what=$1
  shift
  if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
installed() { dpkg-query -W -f='${Status}' nimbrel 2>/dev/null | grep -q "install ok installed"; }
# Root's, and writable by nobody else, nor is any folder above it: what pkexec starts as root
# cannot be swapped by the user.
root_only() {
  local path=$1 owner mode
  while :; do
    read -r owner mode < <(stat -c '%u %a' "$path")
    [ "$owner" = 0 ] || return 1
    ((8#$mode & 8#022)) && return 1
    [ "$path" = / ] && return 0
    path=$(dirname "$path")
  done
}

if dpkg-query -W -f='${Status}' nimbrel 2>/dev/null | grep -q installed; then
  echo "deb: a nimbrel package is already installed; purge it first (apt-get purge nimbrel)" >&2
  exit 1
fi
trap 'installed && "${APT[@]}" purge nimbrel >/dev/null 2>&1 || true' EXIT

echo "deb: apt-get install $DEB"
"${APT[@]}" install "$DEB" >/dev/null
check "installed" installed
files=$(dpkg -L nimbrel)

echo "deb: the installed files"
check "/usr/bin/nimbrel is root's and executable" bash -c '[ -x "$0" ]' /usr/bin/nimbrel
check "/usr/bin/nimbrel is root's, nobody else can write it" root_only /usr/bin/nimbrel
for f in sing-box geoip-cn.srs geosite-cn.srs geosite-private.srs; do
  check "/usr/lib/nimbrel/$f is root's and nobody else can write it or its folders" \
    root_only "/usr/lib/nimbrel/$f"
done
check "the core runs: sing-box $NIMBREL_CORE_VERSION with the build tags $NIMBREL_CORE_TAGS" \
  bash -c '/usr/lib/nimbrel/sing-box version | grep -qx "sing-box version $0" &&
    /usr/lib/nimbrel/sing-box version | grep -qx "Tags: $1"' "$NIMBREL_CORE_VERSION" "$NIMBREL_CORE_TAGS"
check "a desktop entry starting nimbrel" \
  bash -c 'grep -lx "Exec=nimbrel" /usr/share/applications/*.desktop | xargs -r dpkg -S | grep -q "^nimbrel:"'
for size in 16 32 48 128 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/nimbrel.png
  check "icon $icon is ${size}x$size" [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size" ]
done
depends=$(dpkg-query -W -f='${Depends}' nimbrel)
check "depends on a CJK font: $depends" grep -q "fonts-noto-cjk | fonts-wqy-microhei" <<<"$depends"
check "depends on the libraries the binaries link (dpkg-shlibdeps)" \
  grep -Eq "libwebkit2gtk-4\.1-0 \(>= [^)]+\)" <<<"$depends"

echo "deb: the desktop check against the installed /usr/bin/nimbrel"
rm -rf "$ARTIFACTS"
if "$ROOT/tests/desktop/desktop_test.sh" /usr/bin/nimbrel "$PROBE" - "$ARTIFACTS"; then
  check "desktop check of the installed program" true
else
  check "desktop check of the installed program" false
fi

echo "deb: apt-get purge nimbrel"
"${APT[@]}" purge nimbrel >/dev/null
check "no longer known to dpkg" bash -c '! dpkg-query -W nimbrel >/dev/null 2>&1'
left=""
while read -r path; do
  [ -e "$path" ] || continue
  # Shared folders (/usr/share/icons/hicolor/...) stay when other packages use them.
  [ -d "$path" ] && [ -n "$(dpkg -S "$path" 2>/dev/null)" ] && continue
  left+=" $path"
done <<<"$files"
check "nothing of the package left:${left:- none}" [ -z "$left" ]

((failures == 0)) || { echo "deb: $failures check(s) failed"; exit 1; }
echo "deb: PASS"
