#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A qarnbus built without nlohmann-json (-DQARNBUS_JSON=OFF): --summary and
# --baseline are refused before the run with what to install, and the
# thresholds, the intervals and the trend, which need no JSON, still work.
#
#   without_json_test.sh QARNBUS QARNGEN
#
# Its last line is "N passed, M failed"; exit status 0 when none failed.

set -u
QARNBUS=$1
QARNGEN=$2
passed=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect NAME STATUS TEXT COMMAND...: the command ends with STATUS and its
# error stream holds TEXT.
expect()
{
    local name=$1 want=$2 text=$3
    shift 3
    "$@" < "$work/capture.vcd" > /dev/null 2> "$work/err"
    local status=$?
    if [ "$status" = "$want" ] && grep -qF -- "$text" "$work/err"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: status $status (wanted $want), error stream:"
        sed 's/^/    /' "$work/err"
    fi
}

printf 'idle 10ms\nrepeat 50\nsync\nword 0x033\nword 0x133 b1=330us\nend\n' |
    "$QARNGEN" > "$work/capture.vcd"

expect summary 255 "qarnbus: --summary needs nlohmann-json: install nlohmann-json3-dev and rebuild" \
    "$QARNBUS" -m0 --summary="$work/s.json"
expect baseline 255 "qarnbus: --baseline needs nlohmann-json" \
    "$QARNBUS" -m0 --baseline="$work/s.json"
expect threshold 4 "qarnbus: --fail-if='flagged>0' holds: flagged 50" \
    "$QARNBUS" -m0 --fail-if='flagged>0' --intervals="$work/i.csv"
if [ -s "$work/i.csv" ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: intervals: no rows in --intervals"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
