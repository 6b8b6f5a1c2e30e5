#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
    "lintian lintian"           # the Debian package's checks
    "gzip gzip"                 # the compressed manual pages
)
missing=()
for need in "${needs[@]}"; do
    read -r command package <<< "$need"
    command -v "$command" >/dev/null || missing+=("$package")
done
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# nlohmann-json, which --summary and --baseline are built over, and
# python3-jsonschema, which checks the summary against its schema.
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
python3 -c 'import jsonschema' 2>/dev/null || missing+=(python3-jsonschema)
# libsigrok, which the program reads sigrok's captures through.
[ -f /usr/include/libsigrok/libsigrok.h ] || missing+=(libsigrok-dev)
# ncurses, which the live view (--top) draws through.
[ -f /usr/include/ncurses.h ] || missing+=(libncurses-dev)
command -v pkg-config >/dev/null || missing+=(pkg-config)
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

# Each step adds its tests to the counts of the whole run, which the last
# line gives; a step that fails does not stop the others.
passed=0
failed=0
log=$(mktemp "${TMPDIR:-/tmp}/qarnbus_run_all.XXXXXX")
trap 'rm -f "$log"' EXIT
steps=()

# count STEP: adds to the counts what the step's log closed with, ctest's
# "100% tests passed, 0 tests failed out of 259" or fuzz/run.sh's "2 passed,
# 0 failed"; a step that closed with neither failed as a whole.
count() {
    local p=0 f=1 line
    line=$(grep -E '[0-9]+ tests failed out of [0-9]+$' "$log" | tail -n 1 || true)
    if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+)$ ]]; then
        f=${BASH_REMATCH[1]}
        p=$((BASH_REMATCH[2] - f))
    else
        line=$(grep -E '[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
        if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
            p=${BASH_REMATCH[1]}
            f=${BASH_REMATCH[2]}
        fi
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    steps+=("$1 $p passed, $f failed")
}

# suite NAME DIR CMAKE-OPTION...: builds in DIR and runs the suite there.
suite() {
    local name=$1 dir=$2
    shift 2
    if cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs" >/dev/null; then
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 --no-tests=error 2>&1 |
            tee "$log" || true
    else
        echo "the build in $dir failed"
        : >"$log"
    fi
    count "$name"
}

# The layout first: it takes a second.
if command -v clang-format >/dev/null; then
    echo "== layout (clang-format)"
    if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
        passed=$((passed + 1))
        steps+=("layout 1 passed, 0 failed")
    else
        failed=$((failed + 1))
        steps+=("layout 0 passed, 1 failed")
    fi
else
    echo "== layout skipped: clang-format is not installed"
fi

# Every source file begins with its licence, an SPDX line (after a #! line).
echo "== licence lines (SPDX)"
unlicensed=$(git ls-files '*.cpp' '*.h' '*.v' '*.sh' '*.py' '*.cmake' ':(glob)**/CMakeLists.txt' \
    .ci/run | while read -r file; do
    head -n 2 "$file" | grep -q 'SPDX-License-Identifier: ' || echo "$file"
done)
if [ -z "$unlicensed" ]; then
    passed=$((passed + 1))
    steps+=("licence 1 passed, 0 failed")
else
    echo "no SPDX-License-Identifier line at the head of:" $unlicensed
    failed=$((failed + 1))
    steps+=("licence 0 passed, 1 failed")
fi

# Every C++ source says what it is on the line after its SPDX line.
echo "== head lines (line 2)"
unsummed=$(git ls-files -- '*.cpp' '*.h' | grep -E '^(run|capture|trace|platform|tools|bench|fuzz|tests)/' |
    while read -r file; do
        sed -n 2p "$file" | grep -q '^//' || echo "$file"
    done)
if [ -z "$unsummed" ]; then
    passed=$((passed + 1))
    steps+=("head lines 1 passed, 0 failed")
else
    echo "no comment on line 2, saying what the file is, in:" $unsummed
    failed=$((failed + 1))
    steps+=("head lines 0 passed, 1 failed")
fi

if command -v flake8 >/dev/null; then
    echo "== Python style (flake8)"
    if git ls-files -z '*.py' | xargs -0 flake8; then
        passed=$((passed + 1))
        steps+=("flake8 1 passed, 0 failed")
    else
        failed=$((failed + 1))
        steps+=("flake8 0 passed, 1 failed")
    fi
else
    echo "== Python style skipped: flake8 is not installed"
fi

if command -v clang++ >/dev/null; then
    echo "== fuzzing"
    fuzz/run.sh 30 2>&1 | tee "$log" || true
    count fuzz
else
    echo "== fuzzing skipped: clang++ is not installed (the fuzz targets need clang's libFuzzer)"
fi
# The test configurations have build directories of their own: build/ is
# the user's.
echo "== tests"
suite tests build-test -DQARNBUS_WERROR=ON
# The wings of that build in their order: no library calls up.
echo "== layering (the wings' libraries)"
bash tests/layering_check.sh build-test 2>&1 | tee "$log" || true
count layering
# Without libsigrok, nlohmann-json and ncurses the program still builds,
# and says what it lacks.
echo "== the program without libsigrok"
if cmake -S . -B build-no-sigrok -DQARNBUS_SIGROK=OFF -DQARNBUS_JSON=OFF -DQARNBUS_NCURSES=OFF \
    -DQARNBUS_TESTS=OFF -DQARNBUS_WERROR=ON >/dev/null &&
    cmake --build build-no-sigrok -j "$jobs" --target qarnbus qarngen qarnsamples >/dev/null; then
    bash tests/sigrok_capture_test.sh build-no-sigrok/qarnbus build-no-sigrok/tools/qarngen \
        build-no-sigrok/tools/qarnsamples 2>&1 | tee "$log" || true
else
    echo "the build in build-no-sigrok failed"
    : >"$log"
fi
count no-libsigrok
echo "== the program without nlohmann-json"
if [ -x build-no-sigrok/qarnbus ]; then
    bash tests/without_json_test.sh build-no-sigrok/qarnbus build-no-sigrok/tools/qarngen 2>&1 |
        tee "$log" || true
else
    : >"$log"
fi
count no-json
echo "== the program without ncurses"
if [ -x build-no-sigrok/qarnbus ]; then
    bash tests/top_view_test.sh build-no-sigrok/qarnbus build-no-sigrok/tools/qarngen 2>&1 |
        tee "$log" || true
else
    : >"$log"
fi
count no-ncurses
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
suite sanitized build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQARNBUS_SANITIZE=ON -DQARNBUS_WERROR=ON

# The closing line, for the whole run; the one before it, by step.
echo "run_all: $(IFS=';'; echo "${steps[*]}" | sed 's/;/; /g')"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
