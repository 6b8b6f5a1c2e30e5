#!/usr/bin/env bash
# Builds and runs every test: short runs of the fuzz targets, then the
# suite in a normal build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# What the build and the tests need, from Debian's packages where missing.
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v tmux >/dev/null || missing+=(tmux)
command -v sigrok-cli >/dev/null || missing+=(sigrok-cli)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

# The fuzz smoke runs come first, so that the test runner's summary closes
# the output.
if command -v clang++ >/dev/null; then
    echo "== fuzzing"
    fuzz/run.sh 30
else
    echo "== fuzzing skipped: clang++ is not installed (the fuzz targets need clang's libFuzzer)"
fi
echo "== tests"
suite build -DQARNBUS_WERROR=ON
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQARNBUS_SANITIZE=ON -DQARNBUS_WERROR=ON
