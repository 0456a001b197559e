# Sourced by the test scripts: one line per case, and the closing count.

passed=0 failed=0

# verdict NAME [PROBLEM...]: the case passed when no problem is given.
verdict() {
  local name=$1
  shift
  if [[ $# -eq 0 ]]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    printf '       %s\n' "$@"
  fi
}

# The closing line; false when a case failed or none ran at all.
summary() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 && $passed -gt 0 ]]
}

# Copies the binary into the simulated panel's tmpfs, which every user can
# reach wherever the build tree lies, and prints the copy's path.
reachable_copy() {
  mkdir -p /sys/class/.under-test
  install -m 0755 "$1" /sys/class/.under-test/lumadjust
  echo /sys/class/.under-test/lumadjust
}

# skip REASON: this machine cannot run the group.  ctest counts 77 as
# skipped; under CI=true a skip is a failure, so CI never passes untested.
skip() {
  if [[ ${CI-} == true ]]; then
    echo "FAIL: skipped under CI=true: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
