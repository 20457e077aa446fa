#!/usr/bin/env bash
# scripts/install-core with no Go or a Go older than sing-box's go.mod asks for: a clear message
# and exit 1 before any Go command runs; with a new enough Go it goes on to build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/checks.sh"

# A stand-in "go" that reports version $FAKE_GO_VERSION and records any other command.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/go" <<'GO'
#!/bin/sh
if [ "$1 $2" = "env GOVERSION" ]; then echo "$FAKE_GO_VERSION"; exit 0; fi
echo "fake go ran: $*" >&2
exit 3
GO
chmod +x "$WORK/bin/go"

run() { # run <PATH> <go version>: output and status of install-core --native, with an empty cache
  local status=0 out
  out=$(PATH=$1 FAKE_GO_VERSION=$2 NIMBREL_CORE_CACHE=$WORK/cache "$ROOT/scripts/install-core" --native 2>&1) ||
    status=$?
  printf '%s\n%s' "$status" "$out"
}

while IFS='|' read -r version expect; do
  result=$(run "$WORK/bin:/usr/bin:/bin" "$version")
  status=$(head -1 <<<"$result")
  if [ "$expect" = old ]; then
    check "$version: exit 1" [ "$status" = 1 ]
    check "$version: says which Go it needs and what it found" \
      grep -q "needs Go 1.23.1 or newer; .*is $version" <<<"$result"
    check "$version: no Go command ran" bash -c '! grep -q "fake go ran" <<<"$0"' "$result"
  else
    check "$version: accepted, goes on to build" grep -q "fake go ran: install" <<<"$result"
  fi
done <<'CASES'
go1.19.8|old
go1.22.12|old
go1.23.0|old
devel go1.22-6d6e2b3 Fri Mar 1 2024|old
go1.23.1|new
go1.24|new
go2.0.0|new
CASES

if PATH=/usr/bin:/bin command -v go >/dev/null; then
  echo "  skip  no Go on PATH: this machine has go in /usr/bin or /bin"
else
  result=$(run /usr/bin:/bin "")
  check "no go: exit 1" [ "$(head -1 <<<"$result")" = 1 ]
  check "no go: says so" grep -q 'needs Go 1.23.1 or newer, and there is no "go" on PATH' <<<"$result"
fi

checks_done install-core
echo "install-core: PASS"
