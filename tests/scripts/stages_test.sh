#!/usr/bin/env bash
# The stage runner of scripts/test: a failing command inside a stage's function fails the stage,
# later stages do not run unless asked, the table still prints and the exit status says so, and the
# counts column reads what the runners print.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/checks.sh"
expect() { check "$@"; }
has() { grep -qE -- "$2" <<<"$1"; }
hasnt() { ! grep -qE -- "$2" <<<"$1"; }

# A script shaped like scripts/test.
cat >"$WORK/run" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
cd "$WORK"
source "$ROOT/scripts/stages.sh"
trap 'stage_summary; ((STAGE_FAILED == 0)) || exit 1' EXIT
passes() { echo "100% tests passed, 0 tests failed out of 7"; }
fails_early() { false; echo "after the failure"; }
stage "first" passes
stage "second" fails_early
stage "third" echo "third ran"
SCRIPT
chmod +x "$WORK/run"

# Without the keep-going switch, even when the run that tests this was started with it.
status=0
out=$(env -u NIMBREL_TEST_KEEP_GOING "$WORK/run" 2>&1) || status=$?
expect "a failed stage makes the exit status non-zero" [ "$status" -ne 0 ]
expect "set -e holds inside a stage's function" hasnt "$out" "after the failure"
expect "the failed stage is marked in the table" has "$out" "^second +FAIL \(1\)"
expect "the passing stage has its counts" has "$out" "^first +pass +[0-9]+s +ctest 7/7 passed"
expect "later stages do not run" hasnt "$out" "third ran"
expect "the table lists the stage that did not run" has "$out" "^third +not run"
expect "each stage's output is kept" grep -q "100% tests passed" "$WORK/build-logs/01-first.log"

status=0
out=$(NIMBREL_TEST_KEEP_GOING=1 "$WORK/run" 2>&1) || status=$?
expect "keep-going runs the later stages" has "$out" "third ran"
expect "keep-going still fails the run" [ "$status" -ne 0 ]

# A stage that could not do its work says so in the table, never "pass".
cat >"$WORK/skip" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
cd "$WORK"
source "$ROOT/scripts/stages.sh"
trap 'stage_summary; ((STAGE_FAILED == 0)) || exit 1' EXIT
cannot() { stage_skip "no SDK here"; return 0; }
stage "cannot run" cannot
stage "after it" echo "after it ran"
SCRIPT
chmod +x "$WORK/skip"
status=0
out=$("$WORK/skip" 2>&1) || status=$?
expect "a skipped stage shows its reason in the table" has "$out" "^cannot run +skipped \(no SDK here\) +[0-9]+s"
expect "a skipped stage is not shown as passed" hasnt "$out" "^cannot run +pass"
expect "a skipped stage does not stop the run" has "$out" "after it ran"
expect "the next stage passes again" has "$out" "^after it +pass"
expect "a skip alone does not fail the run" [ "$status" -eq 0 ]

sed -i 's/^stage "second".*//' "$WORK/run"
status=0
out=$("$WORK/run" 2>&1) || status=$?
expect "all stages passing exit 0" [ "$status" -eq 0 ]
expect "the total row says pass" has "$out" "^total +pass"

# What the runners print at their end, and the counts read from it.
source "$ROOT/scripts/stages.sh"
while IFS='|' read -r want log; do
  printf '%b' "$log" >"$WORK/log"
  got=$(stage_counts "$WORK/log")
  expect "counts: $want" [ "$got" = "$want" ]
done <<'CASES'
ctest 186/187 passed|99% tests passed, 1 tests failed out of 187\n\nTotal Test time (real) = 1.0 sec\n
ctest 10/12 passed, 2 skipped|100% tests passed, 0 tests failed out of 12\nThe following tests did not run:\n\t  4 - a (Skipped)\n\t  9 - b (Skipped)\n
ctest 9/10 passed|100% tests passed, 0 tests failed out of 4\n90% tests passed, 1 tests failed out of 6\n
node 41/42 passed|# tests 42\n# suites 5\n# pass 41\n# fail 1\n# cancelled 0\n# skipped 0\n
node 3/4 passed, 1 skipped|ℹ tests 4\nℹ pass 3\nℹ fail 0\nℹ skipped 1\n
gtest 5/6 passed|[  PASSED  ] 5 tests.\n[  FAILED  ] 1 test, listed below:\n
fuzz 2 targets, 300 runs|fuzz: a 100 runs, no finding\nfuzz: b 200 runs, no finding\n
checks 2/3 ok|  ok    one\n  FAIL  two\n  ok    three\n
-|e2e: PASS\n
CASES

checks_done stages
echo "stages: PASS"
