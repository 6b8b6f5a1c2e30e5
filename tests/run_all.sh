#!/usr/bin/env bash
# Builds and runs every test: short runs of the fuzz targets, then the
# suite in a normal build and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# What the build and the tests need, from Debian's packages where missing:
# a command and the package that has it.
needs=(
    "cmake cmake"
    "g++ g++"
    "tmux tmux"                 # the terminal tests
    "clang++ clang"             # the fuzz targets (clang's libFuzzer)
    "sigrok-cli sigrok-cli"     # the protocol decoder's test
    "mandoc mandoc"             # the manual pages' lint
    "clang-format clang-format" # the layout of the sources
    "flake8 flake8"             # the Python style of the decoders and fixtures
    "man man-db"                # the installed pages, rendered
    "col bsdextrautils"
    "vcd2fst gtkwave"           # GTKWave's converters, for the capture formats, and GTKWave
    "xvfb-run xvfb"             # a virtual display, for GTKWave's test
    "xzcat xz-utils"            # compressed captures, named and converted
    "bzcat bzip2"
    "zstdcat zstd"
)
missing=()
for need in "${needs[@]}"; do
    read -r command package <<< "$need"
    command -v "$command" >/dev/null || missing+=("$package")
done
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# clang++ without its libFuzzer runtime, which Debian packages apart.
if command -v clang++ >/dev/null &&
    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
    missing+=("libclang-rt-$(clang++ -dumpversion | cut -d . -f 1)-dev")
fi
if [ ${#missing[@]} -gt 0 ]; then
    if command -v apt-get >/dev/null; then
        echo "== installing ${missing[*]}"
        sudo=""
        [ "$(id -u)" = 0 ] || sudo=sudo
        $sudo apt-get update -qq
        $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "== missing, and no apt-get to install them: ${missing[*]} (the tests that need them are skipped)"
    fi
fi

suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 --no-tests=error
}

# The layout first: it takes a second.
if command -v clang-format >/dev/null; then
    echo "== layout (clang-format)"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
else
    echo "== layout skipped: clang-format is not installed"
fi

if command -v flake8 >/dev/null; then
    echo "== Python style (flake8)"
    git ls-files -z '*.py' | xargs -0 flake8
else
    echo "== Python style skipped: flake8 is not installed"
fi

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
