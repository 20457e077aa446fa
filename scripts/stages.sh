# Stages of a long script run: `stage "<name>" <command...>` runs the command with `set -e`,
# shows its output and keeps it in build-logs/, and records pass/fail, the test counts its runner
# printed, and the time. A command that could not do its work calls `stage_skip "<why>"` and
# returns 0: the table then says "skipped (<why>)", never "pass". After the first failure the later stages are not run (all of them run with
# NIMBREL_TEST_KEEP_GOING=1). `stage_summary` prints the table; sourced by scripts/test, which
# calls it on exit so an interrupted or failed run still ends with the table.
STAGE_LOG_DIR=${STAGE_LOG_DIR:-$PWD/build-logs}
STAGE_NAMES=() STAGE_RESULTS=() STAGE_COUNTS=() STAGE_TIMES=()
STAGE_FAILED=0

stage_duration() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# The counts the runners print at their end, read from a stage's log: ctest, node --test (TAP or
# spec reporter), a gtest binary, libFuzzer, and "ok"/"FAIL" check lines of the bench scripts.
stage_counts() {
  local log=$1 out=() n
  out+=("$(awk '
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      for (i = 1; i <= NF; i++) if ($i == "of") total += $(i + 1)
      for (i = 1; i <= NF; i++) if ($(i + 1) ~ /^tests?$/ && $(i + 2) == "failed") failed += $i
      runs++
    }
    /\(Skipped\)$/ { skipped++ }
    END {
      if (runs) {
        # ctest counts a skipped test among the passed ones.
        s = "ctest " (total - failed - skipped) "/" total " passed"
        if (skipped) s = s ", " skipped " skipped"
        print s
      }
    }' "$log")")
  out+=("$(awk '
    /^(# |ℹ )tests [0-9]+$/ { tests += $NF; runs++ }
    /^(# |ℹ )pass [0-9]+$/ { pass += $NF }
    /^(# |ℹ )skipped [0-9]+$/ { skipped += $NF }
    END {
      if (runs) {
        s = "node " pass "/" tests " passed"
        if (skipped) s = s ", " skipped " skipped"
        print s
      }
    }' "$log")")
  out+=("$(awk '
    /^\[  PASSED  \] [0-9]+ tests?\.$/ { passed += $4; runs++ }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:$/ { failed += $4; runs++ }
    END { if (runs) print "gtest " passed "/" (passed + failed) " passed" }' "$log")")
  out+=("$(awk '
    /^fuzz: [^ ]+ [0-9]+ runs/ { targets++; runs += $3 }
    END { if (targets) print "fuzz " targets " targets, " runs " runs" }' "$log")")
  n=$(grep -c '^  ok  ' "$log" || true)
  local bad
  bad=$(grep -c '^  FAIL  ' "$log" || true)
  ((n + bad == 0)) || out+=("checks $n/$((n + bad)) ok")
  local joined="" part
  for part in "${out[@]}"; do
    [ -z "$part" ] || joined+="${joined:+; }$part"
  done
  echo "${joined:--}"
}

stage() {
  local name=$1
  shift
  STAGE_NAMES+=("$name")
  if ((STAGE_FAILED)) && [ "${NIMBREL_TEST_KEEP_GOING:-0}" != 1 ]; then
    STAGE_RESULTS+=("not run") STAGE_COUNTS+=("") STAGE_TIMES+=("")
    return 0
  fi
  mkdir -p "$STAGE_LOG_DIR"
  local slug log start rc
  slug=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-' | tr -s '-' | sed 's/^-//; s/-$//')
  log=$STAGE_LOG_DIR/$(printf '%02d' "${#STAGE_NAMES[@]}")-$slug.log
  echo "== $name"
  start=$SECONDS
  STAGE_SKIP_FILE=$(mktemp)
  export STAGE_SKIP_FILE
  # A subshell outside any condition, so `set -e` holds inside the command's functions too.
  set +e
  (
    set -e
    "$@"
  ) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  STAGE_TIMES+=("$(stage_duration $((SECONDS - start)))")
  STAGE_COUNTS+=("$(stage_counts "$log")")
  local skipped
  skipped=$(cat "$STAGE_SKIP_FILE")
  rm -f "$STAGE_SKIP_FILE"
  if ((rc == 0)) && [ -n "$skipped" ]; then
    STAGE_RESULTS+=("skipped ($skipped)")
  elif ((rc == 0)); then
    STAGE_RESULTS+=(pass)
  else
    STAGE_RESULTS+=("FAIL ($rc)")
    STAGE_FAILED=1
    echo "== $name: FAILED with status $rc (log: $log)"
  fi
}

# Inside a stage's command: this stage could not run, for the reason given.
stage_skip() {
  echo "SKIPPED: $*"
  if [ -n "${STAGE_SKIP_FILE:-}" ]; then printf '%s' "$*" >"$STAGE_SKIP_FILE"; fi
}

stage_summary() {
  local i w=5
  ((${#STAGE_NAMES[@]})) || return 0
  for i in "${!STAGE_NAMES[@]}"; do ((${#STAGE_NAMES[i]} <= w)) || w=${#STAGE_NAMES[i]}; done
  echo
  printf '%-*s  %-9s  %7s  %s\n' "$w" stage result time "tests"
  printf '%-*s  %-9s  %7s  %s\n' "$w" "$(printf '%*s' "$w" '' | tr ' ' -)" --------- ------- -----
  for i in "${!STAGE_NAMES[@]}"; do
    printf '%-*s  %-9s  %7s  %s\n' "$w" "${STAGE_NAMES[i]}" "${STAGE_RESULTS[i]:-stopped}" \
      "${STAGE_TIMES[i]:-}" "${STAGE_COUNTS[i]:-}"
  done
  printf '%-*s  %-9s  %7s  %s\n' "$w" total "$( ((STAGE_FAILED)) && echo FAIL || echo pass)" \
    "$(stage_duration "$SECONDS")" "logs: $STAGE_LOG_DIR/"
}
