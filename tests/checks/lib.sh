# Sourced by the check scripts: they work from the repository's root.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# configure_build DIR CMAKE-SETTING...: configures DIR from this tree,
# quietly but for cmake's errors, and builds all of it on every core.
configure_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
