# The script tests' one way to check: `check WHAT CONDITION...` prints ok or FAIL for each and
# counts the failures; `checks_done NAME` ends the script with the count.
failures=0
check() { # check <what> <condition...>
  local what=$1
  shift
  if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
checks_done() { # checks_done <name>
  ((failures == 0)) || { echo "$1: $failures check(s) failed"; exit 1; }
}
