#!/usr/bin/env bash
# Connect until proven, per node kind: runs the live matrix (every kind, transport and security
# against the real core serving it, in a private network and process namespace) and prints its
# table: the connect command until its answer (the core's connectivity check through the node
# passed), the core's own delay test through the node once more, and 1 MiB through 10809.
# Needs root and a built build directory (default build-ci).
#   bench/connect-kinds.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci}
exe=$build/tests/nimbrel_integration_tests
[ -x "$exe" ] || { echo "connect-kinds: $exe is not built" >&2; exit 1; }
out=$(tests/engine/sandbox.sh "$exe" --gtest_filter='*MatrixLive.*' 2>&1) || {
  printf '%s\n' "$out" | grep -E '^\[  FAILED  \]' >&2
  echo "connect-kinds: the matrix failed; its figures are not shown" >&2
  exit 1
}
printf '%s\n' "$out" | sed -n '/kind (ms)/,/^\[/p' | sed '$d'
