#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The install: `cmake --install` into a scratch prefix puts every file where
# the manual page's FILES section says, the installed programs run, man
# renders the installed pages, and sigrok finds the installed decoder; the
# Debian package (cpack -G DEB) holds the same files under /usr, and depends
# on the libraries the program links (libsigrok4 in a build with libsigrok).
#
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
#
# Exit status: 0 when every check passes, 1 when one fails.  A check whose
# tool (man, sigrok-cli, cpack with dpkg-deb) is missing is reported and
# left out.

set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR VERSION" >&2
    exit 2
fi
build=$(readlink -f "$1")
source=$(readlink -f "$2")
version=$3

failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
    echo "FAIL: cmake --install:"
    sed 's/^/    /' "$work/install.log"
    exit 1
fi

# What the prefix must hold, and the source file each copies (- for a
# program, elf for a shared object, gz:FILE for FILE compressed with gzip
# -9n, no name and no time in its header, as Debian's policy wants).
expected=(
    "bin/qarnbus -"
    "bin/qarngen -"
    "share/man/man1/qarnbus.1.gz gz:man/qarnbus.1"
    "share/man/man1/qarngen.1.gz gz:man/qarngen.1"
    "share/doc/qarnbus/README.md README.md"
    "share/doc/qarnbus/HACKING.md HACKING.md"
    "share/doc/qarnbus/copyright packaging/copyright"
    "share/doc/qarnbus/changelog.gz -gz"
)
# With libsigrok, its sources as a module that the program loads when a
# run needs it, in a directory of the library directory.
module=$(sed -n 's/^QARNBUS_MODULE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
if grep -q '^LIBSIGROK_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
    expected+=("$module/libqarnbus-sigrok.so elf")
    grep -q '^LIBDEFLATE_FOUND:INTERNAL=1$' "$build/CMakeCache.txt" &&
        expected+=("$module/libqarnbus-sessions.so elf")
fi
for file in "$source"/examples/*; do
    expected+=("share/doc/qarnbus/examples/${file##*/} examples/${file##*/}")
done
decoder=share/libsigrokdecode/decoders/qarnbus
if [ -d "$source/decoders/qarnbus" ]; then
    for file in "$source"/decoders/qarnbus/*.py; do
        expected+=("$decoder/${file##*/} decoders/qarnbus/${file##*/}")
    done
fi

for row in "${expected[@]}"; do
    read -r file from <<< "$row"
    if [ ! -f "$prefix/$file" ]; then
        fail "$file is not installed"
    elif [ "$from" = - ]; then
        [ -x "$prefix/$file" ] || fail "$file is not executable"
    elif [ "$from" = elf ]; then
        [ "$(head -c 4 "$prefix/$file" | od -An -c | tr -d ' ')" = 177ELF ] ||
            fail "$file is not a shared object"
    elif [ "${from%gz}" != "$from" ] || [ "${from#gz:}" != "$from" ]; then
        # Bytes 3 to 7 of the header: the flags (no file name) and the time.
        [ "$(od -An -tx1 -j3 -N5 "$prefix/$file" | tr -d ' ')" = 0000000000 ] ||
            fail "$file has a name or a time in its gzip header (not gzip -n)"
        if [ "${from#gz:}" != "$from" ]; then
            gzip -dc "$prefix/$file" | cmp -s "$source/${from#gz:}" - ||
                fail "$file is not ${from#gz:} compressed"
        else
            gzip -dc "$prefix/$file" | grep -q "^qarnbus ($version) " ||
                fail "$file does not begin with the version $version"
        fi
    elif ! cmp -s "$source/$from" "$prefix/$file"; then
        fail "$file differs from $from"
    fi
done
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) > "$work/installed"
printf '%s\n' "${expected[@]}" | cut -d ' ' -f 1 | sort > "$work/expected"
extra=$(comm -23 "$work/installed" "$work/expected")
[ -z "$extra" ] || fail "files installed that nothing expects: $extra"

# The FILES section names the paths under the default prefix, /usr/local.
# The decoder's is there once the tree has it.
page=$source/man/qarnbus.1
paths=$(sed -n '/^\.Sh FILES/,/^\.Sh /s|^\.It Pa /usr/local/||p' "$page")
[ -n "$paths" ] || fail "qarnbus.1 names no path under /usr/local in FILES"
for path in $paths; do
    if [ "${path%/}" = "$decoder" ] && [ ! -d "$source/decoders/qarnbus" ]; then
        continue
    fi
    [ -e "$prefix/$path" ] || fail "qarnbus.1 names /usr/local/$path in FILES, which the install lacks"
done

answer=$("$prefix/bin/qarnbus" --version 2>&1)
[ "$answer" = "qarnbus $version" ] ||
    fail "installed qarnbus --version says '$answer', expected 'qarnbus $version'"
"$prefix/bin/qarngen" -h > /dev/null 2>&1 || fail "installed qarngen -h fails"
# The installed program finds its modules: libsigrok answers for it, and
# a session file is read to its end.
if [ -n "$module" ] && grep -q '^LIBSIGROK_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
    answer=$("$prefix/bin/qarnbus" --input-format=nosuch -m0 < /dev/null 2>&1)
    [[ $answer == "qarnbus: --input-format: libsigrok has no "* ]] ||
        fail "installed qarnbus does not load its libsigrok module: '$answer'"
    answer=$("$prefix/bin/qarnbus" -m0 < "$source/tests/fixtures/words.sr" 2>&1)
    [[ $answer == *"capture ended at 0:00:00.017"* ]] ||
        fail "installed qarnbus does not read a session file: '$answer'"
fi

# The installed pages as man shows them, looked up in the prefix's tree.
if command -v man > /dev/null; then
    for name in qarnbus qarngen; do
        text=$(LC_ALL=C MANWIDTH=80 man -l "$prefix/share/man/man1/$name.1.gz" 2> "$work/man.err" | col -bx)
        printf '%s\n' "$text" | grep -Eq "^ +$name -+ " && [[ $text == *SYNOPSIS*EXAMPLES* ]] ||
            fail "man -l does not render $name.1: $(head -c 300 "$work/man.err")"
        found=$(LC_ALL=C MANWIDTH=80 man -M "$prefix/share/man" "$name" 2> /dev/null | col -bx)
        [ "$found" = "$text" ] || fail "man -M PREFIX/share/man $name does not show the installed page"
    done
else
    echo "man is not installed: the pages' rendering is not checked"
fi

# libsigrokdecode looks for decoders in share/libsigrokdecode/decoders of
# each XDG data directory.
if [ ! -d "$source/decoders/qarnbus" ]; then
    echo "no decoder in the tree: its install is not checked"
elif command -v sigrok-cli > /dev/null; then
    XDG_DATA_DIRS=$prefix/share HOME=$work sigrok-cli -L 2> /dev/null | grep -q '^ *qarnbus ' ||
        fail "sigrok-cli does not find the installed decoder under PREFIX/share"
else
    echo "sigrok-cli is not installed: the decoder's install is not checked with it"
fi

# The Debian package: the installed files, under /usr.
if command -v cpack > /dev/null && command -v dpkg-deb > /dev/null; then
    if ! (cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake") \
        > "$work/cpack.log" 2>&1; then
        fail "cpack -G DEB: $(tail -n 5 "$work/cpack.log")"
    else
        dpkg-deb -c "$work"/package/*.deb | awk '$1 !~ /^d/ { print $6 }' |
            sed 's|^\./usr/||' | sort > "$work/packaged"
        cmp -s "$work/installed" "$work/packaged" ||
            fail "the package's files differ from the install's: $(diff "$work/installed" "$work/packaged" | tr '\n' ' ')"
        # Its dependencies, from the libraries the program links: libsigrok's
        # where the build has it.
        depends=$(dpkg-deb -f "$work"/package/*.deb Depends)
        [[ $depends == *libc6* ]] || fail "the package does not depend on libc6: '$depends'"
        if grep -q '^LIBSIGROK_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
            [[ $depends == *libsigrok4* ]] ||
                fail "the package of a build with libsigrok does not depend on libsigrok4: '$depends'"
        else
            [[ $depends != *libsigrok* ]] ||
                fail "the package of a build without libsigrok depends on it: '$depends'"
        fi
        package_version=$(dpkg-deb -f "$work"/package/*.deb Version)
        [ "$package_version" = "$version" ] ||
            fail "the package's version is '$package_version', expected '$version'"
        # Debian's checks of a package: no errors.  Its warnings and notes
        # are shown, not failed on.
        if command -v lintian > /dev/null; then
            lintian --tag-display-limit 0 "$work"/package/*.deb > "$work/lintian" 2>&1
            grep -v 'running with root privileges' "$work/lintian" | sed 's/^/  lintian: /'
            if grep -q '^E: ' "$work/lintian"; then
                fail "lintian finds errors in the package"
            fi
        else
            echo "lintian is not installed: the package's checks are left out"
        fi
    fi
else
    echo "cpack -G DEB or dpkg-deb is missing: the package is not checked"
fi

if [ "$failures" -ne 0 ]; then
    echo "install_test: $failures failed"
    exit 1
fi
echo "install_test: the install and the package hold every file"
