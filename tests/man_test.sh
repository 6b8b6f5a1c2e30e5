#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages: mandoc's lint, style included, reports nothing; each
# fits a terminal 80 columns wide; and every option the programs offer is
# documented, so that a new option without its entry fails here.
#
#   man_test.sh [QARNBUS [QARNGEN]]     (default build/qarnbus and
#                                        build/tools/qarngen)
#
# The options come from the programs themselves: those the usage screen
# (qarnbus -h) lists, the host options that qarnbus --help names, and the
# commands of qarngen -h.  Each needs an item (.It) of its own in the page.
#
# Exit status: 0 when every check passes, 1 when one fails, 77 (skipped)
# without mandoc.

set -u

if ! command -v mandoc > /dev/null; then
    echo "man_test: mandoc not found (apt-get install mandoc): skipped"
    exit 77
fi

QARNBUS=${1:-build/qarnbus}
QARNGEN=${2:-build/tools/qarngen}
MAN_DIR=$(cd "$(dirname "$0")/../man" && pwd)
PAGES=("$MAN_DIR/qarnbus.1" "$MAN_DIR/qarngen.1")

# The host options as the host defines them; --help may name more.
HOST_OPTIONS=(--config --driver --help --input --input-format --line --pace --top --vcd --version --words)

# Pages of other packages that the pages refer to.
OTHER_PAGES=(man1/gtkwave.1 man1/pulseview.1 man1/sigrok-cli.1 man3/strtol.3)

for program in "$QARNBUS" "$QARNGEN"; do
    if [ ! -x "$program" ]; then
        echo "man_test: no program $program (build first, or name it)"
        exit 1
    fi
done

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Cross-references are looked up in a manual tree of the two pages and
# the others, so that the result does not depend on what is installed.
mkdir -p "$work/man/man1" "$work/man/man3"
for page in "${PAGES[@]}"; do
    ln -s "$page" "$work/man/man1/"
done
for page in "${OTHER_PAGES[@]}"; do
    : > "$work/man/$page"
done

for page in "${PAGES[@]}"; do
    name=$(basename "$page")
    (cd "$MAN_DIR" && MANPATH="$work/man" mandoc -Tlint -Wstyle "$name") \
        > "$work/lint" 2> "$work/lint.err"
    status=$?
    # Without a mandoc.db mandoc notes each page it found on disk instead.
    grep -v 'outdated mandoc.db lacks' "$work/lint.err" >> "$work/lint"
    if [ -s "$work/lint" ] || [ "$status" -ne 0 ]; then
        fail "$name: mandoc -Tlint -Wstyle (status $status):"
        sed 's/^/    /' "$work/lint"
    fi

    mandoc -Tascii -Owidth=80 "$page" | col -bx > "$work/text"
    awk -v name="$name" 'length > 80 {
        printf "FAIL: %s: line %d is %d columns wide\n", name, NR, length
        bad = 1
    } END { exit bad }' "$work/text" || failures=$((failures + 1))
done

# has_item PAGE NAME: the page has an item ".It ... Fl NAME" (NAME with
# its dashes as the page writes them).
has_item()
{
    local pattern
    pattern=$(printf '%s' "$2" | sed 's/[][\\.*^$?]/\\&/g')
    grep -Eq "^\.It( .*)? $3 $pattern( |$)" "$1"
}

options=$("$QARNBUS" -h 2> /dev/null | sed -n 's/^ *-\([A-Za-z0-9]*\).*/\1/p')
[ -n "$options" ] || fail "qarnbus -h lists no option"
for option in $options; do
    has_item "${PAGES[0]}" "$option" Fl ||
        fail "qarnbus.1 has no item for -$option of the usage screen"
done

if help=$("$QARNBUS" --help 2> /dev/null); then
    # An option's line begins with it; the example's sigrok-cli options do not count.
    HOST_OPTIONS+=($(printf '%s\n' "$help" | sed -n 's/^ *\(--[a-z][a-z0-9-]*\).*/\1/p'))
fi
for option in $(printf '%s\n' "${HOST_OPTIONS[@]}" | sort -u); do
    has_item "${PAGES[0]}" "\\-${option#--}" Fl ||
        fail "qarnbus.1 has no item for host option $option"
done

commands=$("$QARNGEN" -h | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "qarngen -h lists no command"
for command in $commands; do
    has_item "${PAGES[1]}" "$command" Ic ||
        fail "qarngen.1 has no item for the command $command"
done

if [ "$failures" -ne 0 ]; then
    echo "man_test: $failures failed"
    exit 1
fi
echo "man_test: both pages pass"
