#!/usr/bin/env bash
# NIMBREL_CHECK_URL at configure time: an http:// URL (which the core's delay test would drop for
# its own default) is refused with the reason; the default, and the former http:// default kept in
# an older build folder's cache, configure as the https:// address.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/checks.sh"
configure() { # configure <build folder> [cmake options...]: output and status
  local dir=$1 status=0 out
  shift
  out=$(cmake -S "$ROOT" -B "$dir" -G Ninja -DNIMBREL_BUILD_TESTS=OFF -DNIMBREL_BUILD_GUI=OFF \
    -DNIMBREL_BUILD_BENCH=OFF "$@" 2>&1) || status=$?
  printf '%s\n%s' "$status" "$out"
}
check_url() { grep -o 'kCheckUrl\[\] = "[^"]*"' "$1/generated/nimbrel/build_config.h"; }

out=$(configure "$WORK/http" -DNIMBREL_CHECK_URL=http://check.example/generate_204)
check "an http:// URL fails the configure" test "${out%%$'\n'*}" != 0
check "and says why" grep -q "NIMBREL_CHECK_URL must be an https:// URL" <<<"$out"

out=$(configure "$WORK/default")
check "the default configures" test "${out%%$'\n'*}" = 0
check "as the https:// address" test "$(check_url "$WORK/default")" = \
  'kCheckUrl[] = "https://www.gstatic.com/generate_204"'

# A build folder from before, with the former default in its cache.
mkdir -p "$WORK/old"
echo 'NIMBREL_CHECK_URL:STRING=http://www.gstatic.com/generate_204' >"$WORK/old/CMakeCache.txt"
out=$(configure "$WORK/old")
check "an older cache's default configures" test "${out%%$'\n'*}" = 0
check "as the https:// address" test "$(check_url "$WORK/old")" = \
  'kCheckUrl[] = "https://www.gstatic.com/generate_204"'

checks_done check-url
