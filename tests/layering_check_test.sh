#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# layering_check.sh against two libraries of its own: a lower one that
# calls a function of the higher one fails the check, and names the
# function; the same library without the call passes.
#
#   layering_check_test.sh [C++ COMPILER]     (default c++)

set -u

CXX=${1:-c++}
CHECK="$(dirname "$0")/layering_check.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus_layering_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

# library NAME SOURCE: libNAME.a in the work directory, of one object.
library() {
    printf '%s\n' "$2" >"$work/$1.cpp"
    "$CXX" -c "$work/$1.cpp" -o "$work/$1.o" && ar rcs "$work/lib$1.a" "$work/$1.o"
}

library high 'void low(); void high_part() {} void high() { low(); }' || exit 1
printf -- '- - %s\n- - %s\n' "$work/liblow.a" "$work/libhigh.a" >"$work/wings.txt"

library low 'void high_part(); void low() { high_part(); }' || exit 1
out=$(bash "$CHECK" "$work" 2>&1)
if [ $? = 0 ] || ! grep -q '^    high_part()$' <<<"$out"; then
    echo "layering_check_test: a call up passed, or was not named:"
    echo "$out"
    status=1
fi

library low 'void low() {}' || exit 1
out=$(bash "$CHECK" "$work" 2>&1)
if [ $? != 0 ]; then
    echo "layering_check_test: the libraries without a call up failed:"
    echo "$out"
    status=1
fi

[ $status = 0 ] && echo "layering_check_test: passed"
exit $status
