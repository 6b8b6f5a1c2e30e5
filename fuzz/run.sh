#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets into build-fuzz and fuzzes each of them for
# SECONDS (default 30): first every input kept in fuzz/regressions/<target>/
# is run once, then the target is fuzzed from its seeds, copied into a
# temporary corpus (the repository does not grow).  Exits non-zero on any
# crash, hang (10 s for one input), leak or sanitizer report; the input that
# caused it is kept in build-fuzz/artifacts/<target>/.
#
#   fuzz/run.sh          # 30 s a target
#   fuzz/run.sh 600      # a longer run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-30}
case $seconds in
    '' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2 ;;
esac

build=$root/build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQARNBUS_FUZZ=ON -DQARNBUS_TESTS=OFF -DQARNBUS_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seeds of the capture reader: the dialect fixtures, the example, and a few
# captures from the test-signal generator at other timescales.
seeds_capture_reader_fuzz() {
    local dir=$1 qarngen=$build/tools/qarngen
    cp tests/fixtures/*.vcd examples/demo.vcd "$dir/"
    printf 'idle 1ms\nsync\nword 0x010\nword 0x120\nword 0x231 stoplost\n' |
        "$qarngen" >"$dir/gen_1ns.vcd"
    printf 'timescale 1ps\nidle 1ms\nsync\nword random b3=50us\n' | "$qarngen" >"$dir/gen_1ps.vcd"
    printf 'timescale 100us\npulse 900us\nidle 30ms\nsync\nword 0x7FF\n' |
        "$qarngen" >"$dir/gen_100us.vcd"
}

# Seeds of the command line: argument vectors, NUL between arguments.
seeds_command_line_fuzz() {
    local dir=$1
    printf -- '-m1\0-b100\0-t0x205\0-d10\0-otrace.dat' >"$dir/record"
    printf -- '/m2\0/timer2\0-p0x278\0-d-32768' >"$dir/slashes"
    printf -- '-b2147483647\0-m0\0-timer0\0-o' >"$dir/large"
    printf -- '-master' >"$dir/master"
    printf -- '-slave\0-h' >"$dir/slave"
    printf -- '-m3\0trace.dat' >"$dir/unknown"
}

declare -A max_len=([capture_reader_fuzz]=16384 [command_line_fuzz]=256)
declare -A extra=([capture_reader_fuzz]="-dict=$root/fuzz/capture_reader.dict" [command_line_fuzz]="")

passed=0
failed=0
for target in capture_reader_fuzz command_line_fuzz; do
    binary=$build/fuzz/$target
    artifacts=$build/artifacts/$target
    mkdir -p "$artifacts" "$work/$target/corpus" "$work/$target/cwd"
    # The targets run in a scratch directory; every path they get is absolute.
    common=(-timeout=10 -max_len="${max_len[$target]}" -artifact_prefix="$artifacts/")
    # shellcheck disable=SC2206
    common+=(${extra[$target]})

    regressions=$root/fuzz/regressions/$target
    if compgen -G "$regressions/*" >/dev/null; then
        echo "== $target: regression inputs"
        if ! (cd "$work/$target/cwd" && "$binary" "${common[@]}" "$regressions"/*) \
            >"$work/$target/regressions.log" 2>&1; then
            tail -n 40 "$work/$target/regressions.log"
            echo "FAILED: $target on an input of fuzz/regressions/$target" >&2
            failed=$((failed + 1))
            continue
        fi
    fi

    echo "== $target: fuzzing for $seconds s"
    "seeds_$target" "$work/$target/corpus"
    if (cd "$work/$target/cwd" &&
        "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            "$work/$target/corpus") >"$work/$target/fuzz.log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done ' "$work/$target/fuzz.log" || true
        passed=$((passed + 1))
    else
        tail -n 60 "$work/$target/fuzz.log"
        echo "FAILED: $target; the input is in $artifacts/" >&2
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
