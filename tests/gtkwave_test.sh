#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# GTKWave opening the --gtkw save file of a --vcd copy, on a virtual X
# display: it finds the VCD the file names, shows the line and the words,
# and its view holds the first four words or syncs and not much more; and
# the save file of each --clips clip, its marker at the fault and its view
# around it.  A Tcl script run by GTKWave prints what it shows, and quits.
#
#   gtkwave_test.sh QARNBUS QARNGEN
#
# Exit status: 0 when every case passes, 1 when one fails, 77 (skipped)
# without gtkwave or xvfb-run.

set -u
qarnbus=$1
qarngen=$2
root=$(cd "$(dirname "$0")/.." && pwd)

for tool in gtkwave xvfb-run; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/gtkwave-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cat >"$work/probe.tcl" <<'EOF'
puts "view [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]"
puts "signals [gtkwave::getDisplayedSignals]"
puts "variables [gtkwave::getNumFacs]"
puts "marker [gtkwave::getMarker]"
gtkwave::/File/Quit
EOF

# check NAME CAPTURE LINE VARIABLES [OPTION...]: the save file of the run
# on CAPTURE opens on the line LINE, the words, the warning wire and the
# pulses, of VARIABLES in all.
check() {
    local name=$1 capture=$2 line=$3 variables=$4 dir="$work/$1"
    shift 4
    mkdir -p "$dir"
    # From another directory: the save file names the VCD by its full path.
    (cd "$dir" && "$qarnbus" -m0 "$@" --words=words.csv --vcd=copy.vcd --gtkw=copy.gtkw \
        <"$capture" >/dev/null 2>"$dir/err") || {
        fail "$name: qarnbus failed: $(cat "$dir/err")"
        return
    }
    if ! (cd "$work" && timeout 300 xvfb-run -a gtkwave -S "$work/probe.tcl" "$dir/copy.gtkw") \
        >"$dir/shown" 2>&1; then
        fail "$name: gtkwave failed: $(tail -n 5 "$dir/shown")"
        return
    fi
    local view signals count
    view=$(sed -n 's/^view //p' "$dir/shown")
    signals=$(sed -n 's/^signals //p' "$dir/shown" | sed 's/ *$//')
    count=$(sed -n 's/^variables //p' "$dir/shown")
    local shown="$line qarnbus.word qarnbus.warning qarnbus.pulse"
    [ "$signals" = "$shown" ] || fail "$name: shows '$signals', not '$shown'"
    [ "$count" = "$variables" ] || fail "$name: $count variables in the VCD, not $variables"
    # The first four words or syncs, in ns: the first's start, the fourth's
    # end; and the fifth's end if there is one, which the view does not reach.
    local first last fifth
    read -r first last fifth < <(awk -F, 'NR > 1 && $3 !~ /^0xF/ && n < 5 {
            n++; if (n == 1) s = $1; if (n <= 4) e = $2; else f = $2 }
        END { printf "%.0f %.0f %s\n", s * 1e9, e * 1e9, n == 5 ? sprintf("%.0f", f * 1e9) : "none" }' \
        "$dir/words.csv")
    read -r from to <<<"$view"
    if [ -z "${from:-}" ] || [ -z "${to:-}" ]; then
        fail "$name: no view in: $(cat "$dir/shown")"
        return
    fi
    [ "$from" -le "$first" ] && [ "$to" -ge "$last" ] ||
        fail "$name: the view $from..$to ns does not hold the first words, $first..$last ns"
    [ $((to - from)) -le $((2 * (last - first))) ] ||
        fail "$name: the view $from..$to ns is far wider than the first words, $first..$last ns"
    [ "$fifth" = none ] || [ "$to" -lt "$fifth" ] || fail "$name: the view $from..$to ns holds the fifth word, to $fifth ns"
}

"$qarngen" "$root/examples/demo.qarn" >"$work/demo.vcd"
check demo "$work/demo.vcd" bus.line 4
# A simulator's dump, its line named by an alias in another scope: every
# one of its 106 variables is in the copy, and the words.
check simulator "$root/tests/fixtures/bus_icarus.vcd" bench.prb.pin 109 --line=bench.prb.pin

# Names from a capture that would be directives of the save file, or end
# the VCD's header: escaped, so that GTKWave opens onto the words as ever,
# with the line under its escaped name.
sed -e 's/^\$scope module bus \$end$/$scope module [savefile] $end/' \
    -e 's/^\$var wire 1 ! line \$end$/$upscope $end\n$var wire 1 ! *-3 $end\n$scope module x $end/' \
    "$work/demo.vcd" >"$work/hostile.vcd"
check hostile-vcd "$work/hostile.vcd" '_*-3' 4
if ! "$qarnbus" --help | grep -q 'built without libsigrok' && command -v sigrok-cli >/dev/null &&
    command -v python3 >/dev/null; then
    # A session file's channel named with newlines and a save file's lines.
    sigrok-cli -i "$work/demo.vcd" -o "$work/demo.sr"
    python3 - "$work/demo.sr" "$work/hostile.sr" <<'PY'
import sys
import zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for info, data in items:
        if info.filename == "metadata":
            data = data.replace(b"probe1=line",
                                b'probe1=$end\\n[dumpfile] "/a"')
        z.writestr(info, data, compress_type=info.compress_type)
PY
    check hostile-sr "$work/hostile.sr" 'libsigrok._$end_[dumpfile]_"/a"' 4
fi

# The clips of faults from a relay channel's spikes and a lost stop: each
# save file opens its clip with every channel, shows the line and the
# tracks, its marker at the fault, its view around it inside the clip.
cat >"$work/faults.qarn" <<'EOF'
channel relay 40ms 10ms couple 8us 30us
repeat 4
sync
word 0x021
word 0x155
end
sync
word 0x021
word 0x155 stoplost
idle 1ms
EOF
"$qarngen" "$work/faults.qarn" >"$work/faults.vcd"
mkdir -p "$work/clips"
if ! "$qarnbus" -m0 --clips="$work/clips" <"$work/faults.vcd" >/dev/null 2>"$work/clips.err"; then
    fail "clips: qarnbus failed: $(cat "$work/clips.err")"
fi
# "0000.651000000" in ns.
ns() {
    local whole=${1%.*} fraction=${1#*.}
    echo $((10#$whole * 1000000000 + 10#$fraction))
}
clips=0
while IFS=, read -r file kind at _ _ _ _ from to; do
    [ "$file" = file ] && continue
    clips=$((clips + 1))
    save="$work/clips/${file%.vcd}.gtkw"
    if ! (cd "$work" && timeout 300 xvfb-run -a gtkwave -S "$work/probe.tcl" "$save") \
        >"$work/clip.shown" 2>&1; then
        fail "clip $file: gtkwave failed: $(tail -n 5 "$work/clip.shown")"
        continue
    fi
    at=$(ns "$at") from=$(ns "$from") to=$(ns "$to")
    signals=$(sed -n 's/^signals //p' "$work/clip.shown" | sed 's/ *$//')
    [ "$signals" = "bus.line qarnbus.word qarnbus.warning qarnbus.pulse" ] ||
        fail "clip $file ($kind): shows '$signals'"
    [ "$(sed -n 's/^variables //p' "$work/clip.shown")" = 5 ] ||
        fail "clip $file: not the line, the relay and the three tracks"
    [ "$(sed -n 's/^marker //p' "$work/clip.shown")" = "$at" ] ||
        fail "clip $file: the marker is not at the fault, $at ns: $(cat "$work/clip.shown")"
    read -r start end < <(sed -n 's/^view //p' "$work/clip.shown")
    [ "${start:-0}" -ge "$from" ] && [ "${start:-0}" -le "$at" ] && [ "${end:-0}" -ge "$at" ] &&
        [ "${end:-0}" -le "$((to + 1000))" ] ||
        fail "clip $file: the view ${start:-}..${end:-} ns is not around $at ns inside $from..$to"
done <"$work/clips/index.csv"
[ "$clips" -ge 2 ] || fail "clips: $clips clips of the faults: $(cat "$work/clips.err")"

if [ "$failures" -gt 0 ]; then
    echo "gtkwave_test: $failures failed"
    exit 1
fi
echo "all cases passed"
