#!/usr/bin/env bash
# scripts/webview2-sdk for a newcomer (no WEBVIEW2_SDK_DIR, no ../shared): the package comes from
# a local server, is unpacked into the cache and used from there the next time; a package whose
# files differ from the pinned ones, or that is no package, is refused and nothing is kept.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
SERVER=""
trap '[ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null; rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/checks.sh"

# The genuine files, wherever this machine has them, make the good package.
sdk=$(env -u WEBVIEW2_SDK_DIR "$ROOT/scripts/webview2-sdk" 2>/dev/null) || {
  echo "SKIPPED: no WebView2 SDK on this machine to build a test package from"
  exit 0
}
package() { # package <name> [<file to alter>] [<file to leave out>]
  local tree=$WORK/tree-$1
  mkdir -p "$tree"
  cp -r "$sdk/build" "$sdk/LICENSE.txt" "$sdk/NOTICE.txt" "$tree/"
  echo '<package/>' >"$tree/Microsoft.Web.WebView2.nuspec"
  [ -z "${2:-}" ] || printf ' ' >>"$tree/$2"
  [ -z "${3:-}" ] || rm "$tree/$3"
  (cd "$tree" && zip -qr "$WORK/serve/$1.nupkg" .)
}
mkdir -p "$WORK/serve"
package good
package altered build/native/include/WebView2.h
package short "" build/native/x64/WebView2Loader.dll.lib
echo "not a zip" >"$WORK/serve/junk.nupkg"

python3 -m http.server 0 --bind 127.0.0.1 --directory "$WORK/serve" >"$WORK/server.log" 2>&1 &
SERVER=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$WORK/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "  FAIL  the local server did not start"; exit 1; }

fetch() { # fetch <package name>: status, then output (stdout and stderr)
  local status=0 out
  out=$(env -u WEBVIEW2_SDK_DIR NIMBREL_WEBVIEW2_SHARED="$WORK/none" \
    NIMBREL_WEBVIEW2_CACHE="$WORK/cache" NIMBREL_WEBVIEW2_URL="http://127.0.0.1:$port/$1.nupkg" \
    "$ROOT/scripts/webview2-sdk" 2>&1) || status=$?
  printf '%s\n%s' "$status" "$out"
}
cached="$WORK/cache/1.0.3351.48"

while IFS='|' read -r name why; do
  out=$(fetch "$name")
  check "$why: refused" [ "$(head -1 <<<"$out")" = 1 ]
  check "$why: nothing kept" [ ! -e "$cached" ]
  check "$why: no leftovers in the cache" [ -z "$(ls -A "$WORK/cache" 2>/dev/null)" ]
done <<'CASES'
altered|a file with another sum
short|a file missing
junk|not a package
missing|no such package on the server
CASES
out=$(fetch altered)
check "the refusal names the file and both sums" \
  grep -q "build/native/include/WebView2.h has SHA-256 [0-9a-f]\{64\}, expected 603ad125" <<<"$out"

out=$(fetch good)
check "the pinned package is accepted" [ "$(head -1 <<<"$out")" = 0 ]
check "its folder is printed last" [ "$(tail -1 <<<"$out")" = "$cached" ]
check "it is unpacked in the package's layout" cmp -s "$sdk/build/native/x64/WebView2Loader.dll" \
  "$cached/build/native/x64/WebView2Loader.dll"

# The next time the cache answers, with the server gone.
kill "$SERVER"
wait "$SERVER" 2>/dev/null || true
SERVER=""
out=$(fetch good)
check "the cached package is used without a download" [ "$out" = "$(printf '0\n%s' "$cached")" ]

# A cached copy changed since is not trusted: with no server to fetch from, that is a failure.
printf ' ' >>"$cached/build/native/include/WebView2.h"
out=$(fetch good)
check "a changed cached copy is not used" [ "$(head -1 <<<"$out")" = 1 ]

# WEBVIEW2_SDK_DIR comes first.
out=$(WEBVIEW2_SDK_DIR="$sdk" NIMBREL_WEBVIEW2_SHARED="$WORK/none" "$ROOT/scripts/webview2-sdk")
check "WEBVIEW2_SDK_DIR is used as given" [ "$out" = "$sdk" ]

checks_done webview2-sdk
echo "all checks passed"
