#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The platform's wings stay in their order: no wing's library references a
# symbol that only a wing above it defines (nm of the static libraries),
# and a wing's files include, of the other wings, only the face header of
# one below (platform/machine/outside_core.h, the core's guard, aside).
#
#   layering_check.sh [BUILD_DIR]     (default build)
#
# The build writes its wings from the bottom into BUILD_DIR/wings.txt, a
# line each: the folder, the face header, the library ("-" for none: the
# program's own code, over them all, has no folder of its own to check).
#
# Exit status: 0 when every wing keeps to its place, 1 when one does not.

set -u

BUILD=${1:-build}
TABLE=$BUILD/wings.txt
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$TABLE" ]; then
    echo "layering_check: no $TABLE: build first (cmake --build $BUILD)"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus_layering.XXXXXX")
trap 'rm -rf "$work"' EXIT

folders=()
faces=()
libraries=()
while read -r folder face library; do
    folders+=("$folder")
    faces+=("$face")
    libraries+=("$library")
done <"$TABLE"
count=${#libraries[@]}

# Each library's defined symbols and its references, mangled, one a line.
for ((i = 0; i < count; i++)); do
    nm --defined-only --format=posix "${libraries[i]}" 2>/dev/null |
        awk 'NF >= 2 && $2 != "" && $1 !~ /:$/ { print $1 }' | sort -u >"$work/defined.$i"
    nm --undefined-only --format=posix "${libraries[i]}" 2>/dev/null |
        awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' | sort -u >"$work/referenced.$i"
done

passed=0
failed=0
: >"$work/below"
for ((i = 0; i < count; i++)); do
    name=${folders[i]}
    [ "$name" = - ] && name=$(basename "${libraries[i]}")
    sort -u "$work/below" "$work/defined.$i" -o "$work/below"
    # Defined above, and neither here nor below.
    : >"$work/above"
    for ((j = i + 1; j < count; j++)); do
        cat "$work/defined.$j" >>"$work/above"
    done
    sort -u "$work/above" -o "$work/above"
    comm -23 "$work/referenced.$i" "$work/below" | comm -12 - "$work/above" >"$work/up"
    bad=0
    if [ -s "$work/up" ]; then
        echo "layering_check: $name calls up, into a wing above it:"
        c++filt <"$work/up" | sed 's/^/    /'
        bad=1
    fi
    # Its files' includes of another wing: the face of one below.
    if [ "${folders[i]}" != - ]; then
        for file in "$SOURCE/${folders[i]}"/*.h "$SOURCE/${folders[i]}"/*.cpp; do
            [ -f "$file" ] || continue
            while read -r header; do
                dir=$(dirname "$header")
                [ "$dir" = "${folders[i]}" ] && continue
                [ "$header" = platform/machine/outside_core.h ] && continue
                # The program's view of the platform, which the top provides.
                if [ "$dir" = platform ] && [ "${folders[i]}" = platform/host ]; then
                    continue
                fi
                allowed=0
                wing=0
                for ((k = 0; k < count; k++)); do
                    [ "${folders[k]}" = "$dir" ] || continue
                    wing=1
                    [ $k -lt $i ] && [ "$header" = "$dir/${faces[k]}" ] && allowed=1
                done
                if [ $wing = 1 ] || [ "$dir" = platform ]; then
                    if [ $allowed = 0 ]; then
                        echo "layering_check: ${file#"$SOURCE"/} includes $header:" \
                            "only the face of a wing below may be included"
                        bad=1
                    fi
                fi
            done < <(sed -n 's/^#include "\(platform\/[^"]*\)".*/\1/p' "$file")
        done
    fi
    if [ $bad = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
