#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sigrok protocol decoder in decoders/qarnbus against the monitor: on
# generated captures at 1 MHz and 24 MHz, the decoder's word annotations
# are the items that qarnbus -m0 shows, in order, and at 1 MHz of the
# classes and at the times that qarnbus --words records; pulses at the
# class bounds fall on the sides the width table gives, at 1 MHz, 24 MHz
# and rates where the bounds are not whole numbers of samples; a decoder of
# the test's own, stacked on it, receives its Python packets, which agree
# with qarnbus --words and the listing of qarnbus -m1; with
# show_near_bound, whatever class the monitor reads for a width near a
# bound is one the pulses row names; the Warnings row marks every spike and
# split pulse of the line where it is, in a --clips clip too, which
# libsigrok reads over its span alone; sigrok-cli --show lists its output
# and option; a capture without a samplerate is refused with a message
# that asks for one.
#
#   sigrok_decoder_test.sh QARNBUS QARNGEN
#
# At 1 MHz sigrok-cli reads qarngen's capture in a 1 us timescale directly.
# A VCD timescale cannot be 1/24 us, so the 24 MHz captures are qarngen's
# 1 ns capture sampled at 24 MHz and given to sigrok-cli's binary input
# with that samplerate.
#
# Exit status: 0 when every case passes, 1 when one fails, 77 (skipped)
# without sigrok-cli.

set -u
qarnbus=$1
qarngen=$2
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v sigrok-cli >/dev/null; then
    echo "skipped: sigrok-cli is not installed"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/sigrok-decoder-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The decoder, and the test's own decoder stacked on it.
mkdir "$work/decoders"
ln -s "$root/decoders/qarnbus" "$root/tests/decoders/qarnbus_packets" "$work/decoders/"
export SIGROKDECODE_DIR="$work/decoders"
failures=0

# ---- Traffic ---------------------------------------------------------------

# traffic NAME: a description for qarngen, without a timescale.  Every
# capture ends in 60 ms of idle line, so that the reset which ends a word
# left open comes before the end of the capture (the monitor goes on
# reading an idle line after it; the decoder stops there).
traffic()
{
    case $1 in
    demo) grep -v "^timescale" "$root/examples/demo.qarn" ;;
    random) printf '%s\n' 'seed 5' 'idle 10ms' sync 'repeat 300' 'word random' end ;;
    warnings) cat <<'EOF'
idle 10ms
sync
word 0x012 b0=60us          # too short in a 0 bit
word 0x012 b1=60us          # too short in a 1 bit: the bit reads 0
word 0x134 b3=320us b5=380us b6=60us    # codes 6, 7 and 5 together
word 0x2AB b10=750us        # too long in a category bit: category 6
word 0x0FF b7=320us b8=750us
word 0x001 start=60us       # the start pulse is not examined
word 0x001 start=380us
word 0x002 stop=320us       # a stop pulse that is not a zero is accepted
word 0x003 stop=60us
word 0x004 stop=750us
word 0x005 stoplost         # and the hunt for sync
word 0x006
repeat 11                   # eleven zeros and a one: no sync
pulse zero
end
pulse one
word 0x007
repeat 13                   # thirteen: no sync either
pulse zero
end
pulse one
sync
word 0x000                  # a word of sixteen zero bits reads as a sync
word 0x7FF
word 0x3C3                  # categories without a name
EOF
        ;;
    resets) cat <<'EOF'
idle 10ms
sync
word 0x010
pulse 1800us                # as a start pulse: two long-pulse resets; the
word 0x011                  # rest starts a word, read one pulse late
sync
word 0x012
pulse zero                  # start
pulse one
pulse 1000us                # bit 1: reset (long pulse)
word 0x013
sync
word 0x014
pulse zero
pulse one
pulse one
idle 30ms                   # bit 2: reset (no pulse)
sync
word 0x015
idle 26ms                   # the start read runs out: read one pulse late
word 0x016
sync
idle 25ms                   # a gap just under the limit does nothing
word 0x017
pulse zero                  # a word whose stop pulse never comes
repeat 11
pulse one
end
idle 30ms
word 0x01F                  # lost: the reset has ended sync
repeat 12                   # sync ended by silence
pulse zero
end
idle 30ms
word 0x018
repeat 12                   # twelve zeros and a long pulse, read as a word
pulse zero
end
pulse 1000us
word 0x019
sync
word 0x01A stop=1000us      # a long stop pulse: its rest starts a word
word 0x01B
EOF
        ;;
    odd-widths) cat <<'EOF'
zero 187654ns
one 523456ns
gap 77777ns
idle 10ms
sync
seed 9
repeat 60
word random
end
word 0x155 b0=61234ns b1=323456ns b2=377777ns b3=745678ns
word 0x2AA stop=345678ns
word 0x0AA stoplost
sync
word 0x133
EOF
        ;;
    esac
}

# What each traffic must show, so that a change to it cannot quietly drop a
# case: patterns that some item of the monitor's display matches.
required()
{
    case $1 in
    demo) echo '^A3[4-7]$ ^A38$ reset.(long reset.(no' ;;
    random) echo '^[3-7][0-9A-F][0-9A-F]$' ;;
    warnings) echo '^812$ ^810$ ^934$ ^EAB$ ^97F$ ^805$ ^7FF$ ^3C3$' ;;
    resets) echo 'reset.(long reset.(no ^017$ ^01A$' ;;
    odd-widths) echo '^95C$ ^2AA$ ^8AA$ ^133$' ;;
    esac
}

# monitor_items < DISPLAY: the items of qarnbus -m0, one a line: words,
# syncs and reset lines; the hunt marks and the closing key line left out.
monitor_items()
{
    awk '/^ 0x/ { sub(/^ /, ""); if ($0 !~ /user key abort/) print; next }
         { for (i = 1; i <= NF; i++) if ($i != "!!!") print $i }'
}

# decode ROW INPUT-OPTION...: the first text of each annotation in ROW.
decode()
{
    local row=$1
    shift
    sigrok-cli "$@" -P qarnbus -A "qarnbus=$row" 2>"$work/sigrok.err" | sed -n 's/^qarnbus-1: //p'
    if [ -s "$work/sigrok.err" ]; then
        echo "sigrok-cli $*:" >&2
        cat "$work/sigrok.err" >&2
    fi
}

# to_24mhz < CAPTURE > SAMPLES: a capture in a 1 ns timescale as a sample
# each 1/24 us, the level at its start, one character a sample, "1" or
# "0": with one channel, sigrok's binary input reads bit 0 of each byte.
to_24mhz()
{
    awk 'BEGIN { level = "1"; done = 0; run["0"] = "0"; run["1"] = "1"
                 for (i = 0; i < 16; i++) { run["0"] = run["0"] run["0"]; run["1"] = run["1"] run["1"] } }
         /^\$timescale/ && $2 != "1ns" { print "to_24mhz: not a 1 ns timescale" > "/dev/stderr"; exit 1 }
         /^#/ { k = int((substr($0, 2) * 24 + 999) / 1000)
                for (n = k - done; n > 0; n -= 65536)
                    printf "%s", substr(run[level], 1, n < 65536 ? n : 65536)
                done = k }
         /^[01]!$/ { level = substr($0, 1, 1) }'
}

# The classes of the words row, in the order by_class groups them.
word_classes="address command data word sync stop-lost reset-no-pulse reset-long-pulse"

# by_class < WORDS-CSV: the monitor's results as qarnbus --words records
# them, as the decoder's classes: "CLASS START END TEXT", START and END in
# microseconds, grouped by class in the order of $word_classes; the key
# abort that ends the run left out.  Two words have no edge of their own to
# begin at, and the monitor begins them no later than the row above ends:
# one whose start pulse is the rest of a long pulse (the monitor takes the
# long pulse's edge, the decoder the end of its reset) and one whose start
# pulse did not come (where each began to wait for it).  Their START is
# "-".
by_class()
{
    awk -F, -v order="$word_classes" '
        NR == 1 || $4 == "user key abort" { next }
        {   start = sprintf("%d", $1 * 1e6 + 0.5)
            if ($1 <= end) start = "-"
            end = $2
            text = $4
            if (text == "syn") class = "sync"
            else if (text == "reset (no pulse)") { class = "reset-no-pulse"; text = "0xFFE " text }
            else if (text == "reset (long pulse)") { class = "reset-long-pulse"; text = "0xFFD " text }
            else if ($7 ~ /stop bit lost/) class = "stop-lost"
            else if ($5 ~ /^(address|command|data)$/) class = $5
            else class = "word"
            line[class] = line[class] sprintf("%s %s %d %s\n", class, start, $2 * 1e6 + 0.5, text) }
        END { n = split(order, classes, " "); for (i = 1; i <= n; i++) printf "%s", line[classes[i]] }'
}

# decode_by_class CAPTURE: the decoder's words row at 1 MHz, class by class
# as -A names them: "CLASS START END TEXT", in samples, that is microseconds.
decode_by_class()
{
    local class
    for class in $word_classes; do
        sigrok-cli -i "$1" -P qarnbus -A "qarnbus=$class" --protocol-decoder-samplenum 2>&1 |
            sed -n "s/^\([0-9]*\)-\([0-9]*\) qarnbus-1: /$class \1 \2 /p"
    done
}

# compare_ranges NAME MONITOR DECODER: the same classes and texts in the
# same order; a word or sync begins where the monitor's begins (the falling
# edge of its first pulse; a reset's start is the monitor's own), and each ends at most 40 us before the monitor
# returns it (the polling after the last edge; a reset's own limit, timed
# by the monitor's counter from its own start).
compare_ranges()
{
    if awk 'NR == FNR { m[FNR] = $0; n = FNR; next }
            {   split(m[FNR], e, " ")
                text = $0; sub(/^[^ ]* [^ ]* [^ ]* /, "", text)
                want = m[FNR]; sub(/^[^ ]* [^ ]* [^ ]* /, "", want)
                if ($1 != e[1] || text != want) { print "item " FNR ", the monitor'"'"'s: " m[FNR] ", the decoder'"'"'s: " $0; bad = 1; exit }
                if ($1 !~ /^reset/ && e[2] != "-" && $2 != e[2]) { print "item " FNR " begins at " $2 ", the monitor'"'"'s: " m[FNR]; bad = 1; exit }
                if (e[3] < $3 || e[3] > $3 + 40) { print "item " FNR " ends at " $3 ", the monitor'"'"'s: " m[FNR]; bad = 1; exit } }
            END { if (!bad && FNR != n) { print FNR " items against the monitor'"'"'s " n; bad = 1 }
                  exit bad }' "$2" "$3" >"$work/diff"; then
        echo "ok   $1 ($(wc -l <"$2") items)"
    else
        echo "FAIL $1: $(cat "$work/diff")"
        failures=$((failures + 1))
    fi
}

# compare NAME EXPECTED ACTUAL: the two lists must be equal.
compare()
{
    if diff "$2" "$3" >"$work/diff"; then
        echo "ok   $1 ($(wc -l <"$2") items)"
    else
        echo "FAIL $1: the monitor's items (<) against the decoder's (>):"
        head -n 40 "$work/diff"
        failures=$((failures + 1))
    fi
}

for name in demo random warnings resets odd-widths; do
    { echo 'timescale 1us'; traffic $name; echo 'idle 60ms'; } | "$qarngen" >"$work/$name-1us.vcd"
    "$qarnbus" -m0 --words="$work/$name.csv" <"$work/$name-1us.vcd" 2>/dev/null |
        monitor_items >"$work/$name-1mhz.monitor"
    for pattern in $(required $name); do
        if ! grep -q -e "$pattern" "$work/$name-1mhz.monitor"; then
            echo "FAIL $name: no item of the monitor matches $pattern"
            failures=$((failures + 1))
        fi
    done
    decode words -i "$work/$name-1us.vcd" >"$work/$name-1mhz.decoder"
    compare "$name at 1 MHz" "$work/$name-1mhz.monitor" "$work/$name-1mhz.decoder"
    # Class by class, as -A qarnbus=stop-lost shows them and PulseView
    # colours them, and where each begins and ends.
    by_class <"$work/$name.csv" >"$work/$name-classes.monitor"
    decode_by_class "$work/$name-1us.vcd" >"$work/$name-classes.decoder"
    compare_ranges "$name at 1 MHz by class" "$work/$name-classes.monitor" "$work/$name-classes.decoder"

    { traffic $name; echo 'idle 60ms'; } | "$qarngen" >"$work/$name-1ns.vcd"
    "$qarnbus" -m0 <"$work/$name-1ns.vcd" 2>/dev/null | monitor_items >"$work/$name-24mhz.monitor"
    to_24mhz <"$work/$name-1ns.vcd" >"$work/$name.bin"
    decode words -I binary:numchannels=1:samplerate=24000000 -C 0=line \
        -i "$work/$name.bin" >"$work/$name-24mhz.decoder"
    compare "$name at 24 MHz" "$work/$name-24mhz.monitor" "$work/$name-24mhz.decoder"
    rm -f "$work/$name.bin"
done

# ---- Class bounds ----------------------------------------------------------

# Widths on both sides of each bound, then the two reset limits, where the
# line is looked at before the time: a pulse that ends in the first sample
# past 800 us is too long, one still on there is a reset and its last
# sample a pulse of its own; a pulse that begins in the first sample past
# 25600 us after the last one ended is taken, one a sample later comes
# after a reset.
cat >"$work/bounds-1mhz.expected" <<'EOF'
Too short pulse: 99 us
Zero bit: 100 us
Zero bit: 300 us
Volatile 0: 301 us
Volatile 0: 350 us
Volatile 1: 351 us
Volatile 1: 399 us
One bit: 400 us
One bit: 700 us
Too long pulse: 701 us
Too long pulse: 801 us
Pulse still on after 800 us: reset
Too short pulse: 1 us
Zero bit: 200 us
No pulse in 25600 us: reset
Zero bit: 200 us
EOF
printf '%s\n' 'timescale 1us' 'idle 1ms' 'pulse 99us' 'pulse 100us' 'pulse 300us' \
    'pulse 301us' 'pulse 350us' 'pulse 351us' 'pulse 399us' 'pulse 400us' 'pulse 700us' \
    'pulse 701us' 'pulse 801us' 'pulse 802us' 'idle 25501us' 'pulse zero' 'idle 25502us' \
    'pulse zero' | "$qarngen" >"$work/bounds.vcd"
decode pulses -i "$work/bounds.vcd" >"$work/bounds-1mhz.decoder"
compare "class bounds at 1 MHz" "$work/bounds-1mhz.expected" "$work/bounds-1mhz.decoder"

# runs LEVEL SAMPLES...: the samples, one character each, as to_24mhz writes.
runs()
{
    while [ $# -gt 0 ]; do
        head -c "$2" /dev/zero | tr '\0' "$1"
        shift 2
    done
}

# bounds_at RATE WIDTH...: the pulses row of raw samples at RATE Hz: 1 ms
# of idle line, a pulse of each WIDTH in samples with 100 us or a little
# more after it, then the two gaps either side of the no-pulse limit, each
# followed by a zero bit of 200 us or a little more.
bounds_at()
{
    local rate=$1 gap zero limit width
    shift
    gap=$(((rate + 9999) / 10000))
    zero=$(((rate + 4999) / 5000))
    limit=$((25600 * rate / 1000000 + 1)) # the first sample past 25600 us
    {
        runs 1 $((rate / 1000))
        for width; do
            runs 0 "$width" 1 "$gap"
        done
        runs 1 $((limit - gap)) 0 $zero 1 $((limit + 1)) 0 $zero 1 $gap
    } >"$work/bounds.bin"
    decode pulses -I "binary:numchannels=1:samplerate=$rate" -C 0=line -i "$work/bounds.bin"
}

# The same at 24 MHz, one sample (1/24 us) from each bound.
cat >"$work/bounds-24mhz.expected" <<'EOF'
Too short pulse: 99.96 us
Zero bit: 100 us
Zero bit: 300 us
Volatile 0: 300.04 us
Volatile 0: 350 us
Volatile 1: 350.04 us
Volatile 1: 399.96 us
One bit: 400 us
One bit: 700 us
Too long pulse: 700.04 us
Too long pulse: 800.04 us
Pulse still on after 800 us: reset
Too short pulse: 0.04 us
Zero bit: 200 us
No pulse in 25600 us: reset
Zero bit: 200 us
EOF
bounds_at 24000000 2399 2400 7200 7201 8400 8401 9599 9600 16800 16801 19201 19202 \
    >"$work/bounds-24mhz.decoder"
compare "class bounds at 24 MHz" "$work/bounds-24mhz.expected" "$work/bounds-24mhz.decoder"

# At the low rates, the last sample count of each class and the first of
# the next. At 20 kHz a sample is 50 us: no count is a volatile 1.
cat >"$work/bounds-20khz.expected" <<'EOF'
Too short pulse: 50 us
Zero bit: 100 us
Zero bit: 300 us
Volatile 0: 350 us
One bit: 400 us
One bit: 700 us
Too long pulse: 750 us
Too long pulse: 850 us
Pulse still on after 800 us: reset
Too short pulse: 50 us
Zero bit: 200 us
No pulse in 25600 us: reset
Zero bit: 200 us
EOF
bounds_at 20000 1 2 6 7 8 14 15 17 18 >"$work/bounds-20khz.decoder"
compare "class bounds at 20 kHz" "$work/bounds-20khz.expected" "$work/bounds-20khz.decoder"

# At 25 kHz, 40 us a sample, 100 us is 2.5 samples: 2 are too short, 3 a
# zero.
cat >"$work/bounds-25khz.expected" <<'EOF'
Too short pulse: 80 us
Zero bit: 120 us
Zero bit: 280 us
Volatile 0: 320 us
Volatile 1: 360 us
One bit: 400 us
One bit: 680 us
Too long pulse: 720 us
Too long pulse: 840 us
Pulse still on after 800 us: reset
Too short pulse: 40 us
Zero bit: 200 us
No pulse in 25600 us: reset
Zero bit: 200 us
EOF
bounds_at 25000 2 3 7 8 9 10 17 18 21 22 >"$work/bounds-25khz.decoder"
compare "class bounds at 25 kHz" "$work/bounds-25khz.expected" "$work/bounds-25khz.decoder"

# At 48 kHz no bound is a whole number of samples.
cat >"$work/bounds-48khz.expected" <<'EOF'
Too short pulse: 83.33 us
Zero bit: 104.17 us
Zero bit: 291.67 us
Volatile 0: 312.50 us
Volatile 0: 333.33 us
Volatile 1: 354.17 us
Volatile 1: 395.83 us
One bit: 416.67 us
One bit: 687.50 us
Too long pulse: 708.33 us
Too long pulse: 812.50 us
Pulse still on after 800 us: reset
Too short pulse: 20.83 us
Zero bit: 208.33 us
No pulse in 25600 us: reset
Zero bit: 208.33 us
EOF
bounds_at 48000 4 5 14 15 16 17 19 20 33 34 39 40 >"$work/bounds-48khz.decoder"
compare "class bounds at 48 kHz" "$work/bounds-48khz.expected" "$work/bounds-48khz.decoder"

# ---- Python packets --------------------------------------------------------

# packets ROW CAPTURE [OPTION]: the texts of the test's own decoder, stacked
# on qarnbus, in ROW: one a packet (tests/decoders/qarnbus_packets).
packets()
{
    sigrok-cli -i "$2" -P "qarnbus${3:+:$3},qarnbus_packets" -A "qarnbus_packets=$1" \
        2>"$work/sigrok.err" | sed -n 's/^qarnbus_packets-1: //p'
    if [ -s "$work/sigrok.err" ]; then
        echo "sigrok-cli on $2:" >&2
        cat "$work/sigrok.err" >&2
    fi
}

# The SYNC, WORD and RESET packets are the results qarnbus --words records,
# each word with its 16-bit result, category, payload and warnings.
for name in demo warnings resets; do
    awk -F, 'NR == 1 || $4 == "user key abort" { next }
             $3 == "0x0000" { print "SYNC"; next }
             $4 == "reset (no pulse)" { print "RESET|-2"; next }
             $4 == "reset (long pulse)" { print "RESET|-3"; next }
             { print "WORD|" $3 "|" $5 "|" $6 "|" $7 }' "$work/$name.csv" >"$work/$name-packets.monitor"
    packets words "$work/$name-1us.vcd" | sed 's/^\(WORD|.*\)|[^|]*$/\1/' >"$work/$name-packets.decoder"
    compare "$name: the packets of words, syncs and resets" "$work/$name-packets.monitor" \
        "$work/$name-packets.decoder"
done

# A word's address is the one its line in the listing of qarnbus -m1 begins
# with, or none ("-"): a line that begins with a sync, a command or data
# column, or a category without a name.
for name in demo random; do
    "$qarnbus" -m1 <"$work/$name-1us.vcd" 2>/dev/null |
        awk '/^ *-?[0-9]+: / && !/ reset \(/ {
                 address = substr($0, index($0, ": ") + 2, 2) == "0x" ? $2 : "-"
                 for (i = 2; i <= NF; i++) if ($i ~ /^0x[0-9A-F][0-9A-F]$/) print $i "|" address }' \
            >"$work/$name-address.monitor"
    packets words "$work/$name-1us.vcd" |
        awk -F'|' '$1 == "WORD" { print $4 "|" $6 }' >"$work/$name-address.decoder"
    compare "$name: the address of each word's message" "$work/$name-address.monitor" \
        "$work/$name-address.decoder"
done

# A PULSE packet for each pulse of the class bounds at 1 MHz: the result,
# the width in microseconds (for a reset the time waited), and the other
# result the monitor may read. It reads a width from one polling pass
# short to the whole width, in counts of 429/512 us, truncated: 100 us
# reads as 95 to 100, 400 us as 395 to 400.
cat >"$work/bounds-packets.expected" <<'EOF'
PULSE|-5|99.000|-
PULSE|0|100.000|-5
PULSE|0|300.000|-
PULSE|-6|301.000|0
PULSE|-6|350.000|-
PULSE|-7|351.000|-6
PULSE|-7|399.000|-
PULSE|1|400.000|-7
PULSE|1|700.000|-
PULSE|-4|701.000|1
PULSE|-4|801.000|-
PULSE|-3|801.000|-4
PULSE|-5|1.000|-
PULSE|0|200.000|-
PULSE|-2|25601.000|-
PULSE|0|200.000|-
EOF
packets pulses "$work/bounds.vcd" >"$work/bounds-packets.decoder"
compare "the packets of the class bounds' pulses" "$work/bounds-packets.expected" \
    "$work/bounds-packets.decoder"

# ---- Widths near a bound ---------------------------------------------------

# With show_near_bound, a pulse the monitor may read as another class names
# both. Bit 0 of a word takes each width from 3 us under a bound to 6 us
# over it, after 1 to 7 us of extra idle line, so that the monitor's
# polling loop meets its edges at each point of its pass: whatever the
# monitor reads (qarnbus --words) must be the class the decoder names, or
# the other one it names; a width it names twice lies within 6 us over a
# bound.
{
    echo 'idle 10ms'
    echo sync
    for bound in 100 300 350 400 700; do
        for width in $(seq $((bound - 3)) $((bound + 6))); do
            for extra in 1 2 3 4 5 6 7; do
                echo "idle ${extra}us"
                echo "word 0x2AA b0=${width}us"
            done
        done
    done
    echo 'idle 60ms'
} >"$work/near.qarn"
for rate in 1mhz 24mhz; do
    if [ $rate = 1mhz ]; then
        { echo 'timescale 1us'; cat "$work/near.qarn"; } | "$qarngen" >"$work/near.vcd"
        input=(-i "$work/near.vcd")
    else
        "$qarngen" "$work/near.qarn" >"$work/near.vcd"
        to_24mhz <"$work/near.vcd" >"$work/near.bin"
        input=(-I binary:numchannels=1:samplerate=24000000 -C 0=line -i "$work/near.bin")
    fi
    "$qarnbus" -m0 --words="$work/near.csv" <"$work/near.vcd" >/dev/null 2>&1
    # The monitor's class of each word's bit 0.
    awk -F, '$4 ~ /^[0-9A-F][0-9A-F][0-9A-F]$/ {
                 if (match($7, /[a-z0-9 ]* \(bit 0\)/)) print substr($7, RSTART, RLENGTH - 8)
                 else print ($3 ~ /[13579BDF]$/ ? "one bit" : "zero bit") }' \
        "$work/near.csv" >"$work/near.monitor"
    # The decoder's: the second pulse of each word after the sync's 13, up
    # to the reset after the last word.
    decode pulses "${input[@]}" -P qarnbus:show_near_bound=yes |
        awk 'NR > 13 && (NR - 14) % 13 == 1' | head -n 350 >"$work/near.decoder"
    if paste -d '|' "$work/near.monitor" "$work/near.decoder" |
        awk -F'|' -v words=350 '
            {   split($2, part, ": "); exact = tolower(part[1]); width = part[2] + 0
                other = ""
                if (match($2, /\(the monitor may read: .*\)$/)) other = substr($2, RSTART + 23, RLENGTH - 24)
                if ($1 != exact && $1 != other) { print "the monitor reads " $1 " where the decoder says " $2; bad = 1 }
                if (other != "" && !(width >= 100 && width < 106 || width > 300 && width < 306 ||
                                     width > 350 && width < 356 || width >= 400 && width < 406 ||
                                     width > 700 && width < 706)) { print "not near a bound: " $2; bad = 1 }
                if (other != "") named++ }
            END { if (NR != words) { print NR " words, not " words; bad = 1 }
                  if (named < 50) { print "only " named " pulses near a bound"; bad = 1 }
                  exit bad }' >"$work/diff"; then
        echo "ok   near a bound at ${rate%mhz} MHz, show_near_bound: the monitor reads a class the decoder names"
    else
        echo "FAIL near a bound at ${rate%mhz} MHz, show_near_bound:"
        head -n 20 "$work/diff"
        failures=$((failures + 1))
    fi
done
# The same for a pulse still on after 800 us, as the start pulse of a word
# after a sync: where the monitor reads a too long pulse, the word is the
# one sent; where it reads a reset, the word it frames is another one. The
# decoder calls the pulse too long, or a reset that names the too long
# pulse that the monitor may read, or a reset alone, where the monitor's
# reset is sure.
{
    echo 'idle 10ms'
    for width in $(seq 797 816); do
        for extra in 1 2 3 4 5 6 7; do
            echo "idle ${extra}us"
            echo sync
            echo "word 0x2AA start=${width}us"
        done
    done
    echo 'idle 60ms'
} >"$work/long.qarn"
for rate in 1mhz 24mhz; do
    if [ $rate = 1mhz ]; then
        { echo 'timescale 1us'; cat "$work/long.qarn"; } | "$qarngen" >"$work/long.vcd"
        input=(-i "$work/long.vcd")
    else
        "$qarngen" "$work/long.qarn" >"$work/long.vcd"
        to_24mhz <"$work/long.vcd" >"$work/long.bin"
        input=(-I binary:numchannels=1:samplerate=24000000 -C 0=line -i "$work/long.bin")
    fi
    "$qarnbus" -m0 --words="$work/long.csv" <"$work/long.vcd" >/dev/null 2>&1
    # The monitor's reading of each start pulse: the word after each sync.
    awk -F, 'after_sync && $4 != "syn" { print ($4 == "2AA" ? "too long pulse" : "reset") }
             { after_sync = $4 == "syn" }' "$work/long.csv" >"$work/long.monitor"
    decode too-long:long-pulse "${input[@]}" -P qarnbus:show_near_bound=yes |
        head -n 140 >"$work/long.decoder"
    if paste -d '|' "$work/long.monitor" "$work/long.decoder" |
        awk -F'|' '
            {   near = $2 ~ /reset \(the monitor may read: too long pulse/
                if ($1 == "too long pulse" && $2 !~ /^Too long pulse/ && !near ||
                    $1 == "reset" && $2 !~ /reset/) { print "the monitor reads " $1 " where the decoder says " $2; bad = 1 }
                named += near }
            END { if (NR != 140) { print NR " words, not 140"; bad = 1 }
                  if (named < 10) { print "only " named " resets name a too long pulse"; bad = 1 }
                  exit bad }' >"$work/diff"; then
        echo "ok   a long pulse at ${rate%mhz} MHz, show_near_bound: the monitor reads what the decoder names"
    else
        echo "FAIL a long pulse at ${rate%mhz} MHz, show_near_bound:"
        head -n 20 "$work/diff"
        failures=$((failures + 1))
    fi
done
rm -f "$work/long.bin"

# Off by default: the same pulses, each with its one class.
if decode pulses -i "$work/near.bin" -I binary:numchannels=1:samplerate=24000000 -C 0=line |
    grep -q 'may read'; then
    echo "FAIL show_near_bound is on by default"
    failures=$((failures + 1))
fi
rm -f "$work/near.bin"

# ---- Glitches --------------------------------------------------------------

# Spikes in the gaps and a relay's glitches (spikes while the line is high,
# splits while it is low): the Warnings row marks each where the line has
# it, a pulse or a high gap under 20 us, and nothing else.
printf '%s\n' 'timescale 1us' 'channel relay 7ms 3ms couple 5us 30us' 'spikes 3us 30us 7' \
    'repeat 20' sync 'word 0x021' 'word 0x155' end 'idle 60ms' | "$qarngen" >"$work/glitches.vcd"
awk '/^#/ { t = substr($0, 2) + 0; next }
     /^[01]!$/ { v = substr($0, 1, 1)
         if (seen && v != level && t - since < 20)
             print (level == "0" ? "spike " : "split ") since " " t
         if (v != level) since = t
         level = v; seen = 1 }' "$work/glitches.vcd" >"$work/glitches.line"
for class in spike split; do
    sigrok-cli -i "$work/glitches.vcd" -P qarnbus -A "qarnbus=$class" \
        --protocol-decoder-samplenum 2>&1 | sed -n "s/^\([0-9]*\)-\([0-9]*\) qarnbus-1: .*/$class \1 \2/p"
done | sort -k2,2n >"$work/glitches.decoder"
if [ "$(grep -c '^spike' "$work/glitches.line")" -lt 5 ] ||
    [ "$(grep -c '^split' "$work/glitches.line")" -lt 2 ]; then
    echo "FAIL glitches: the capture has too few spikes and splits to test:"
    cat "$work/glitches.line"
    failures=$((failures + 1))
else
    compare "spikes and split pulses on the Warnings row" "$work/glitches.line" "$work/glitches.decoder"
fi
# A clip of a split, as PulseView opens it through libsigrok: the clip's
# span alone (it skips to the first timestamp), its split on the Warnings
# row.
mkdir "$work/clips"
"$qarnbus" -m0 --clips="$work/clips" --clip-on=split <"$work/glitches.vcd" >/dev/null 2>&1
clip=$(sed -n '2s/,.*//p' "$work/clips/index.csv")
if [ -z "$clip" ]; then
    echo "FAIL a clip of a split: none written"
    failures=$((failures + 1))
else
    IFS=, read -r _ _ at _ _ _ _ from to < <(sed -n 2p "$work/clips/index.csv")
    samples=$(sigrok-cli -i "$work/clips/$clip" --show 2>/dev/null | sed -n 's/^Logic sample count: //p')
    span=$(awk -v f="$from" -v t="$to" 'BEGIN { printf "%.0f", (t - f) * 1e9 }')
    splits=$(sigrok-cli -i "$work/clips/$clip" -P qarnbus:line=line -A qarnbus=split 2>/dev/null |
        grep -c 'Split pulse')
    if [ "${samples:-0}" -le $((span + 1)) ] && [ "$splits" -ge 1 ]; then
        echo "ok   a clip of a split at $at s: $samples samples, its split on the Warnings row"
    else
        echo "FAIL a clip of a split: ${samples:-no} samples for a span of $span ns, $splits splits"
        failures=$((failures + 1))
    fi
fi

# ---- What sigrok-cli --show lists ------------------------------------------

sigrok-cli -P qarnbus --show >"$work/show" 2>&1
if grep -qx -- '- qarnbus' "$work/show" &&
    grep -q "^- show_near_bound: .*default 'no'" "$work/show"; then
    echo "ok   --show lists the output qarnbus and the option show_near_bound"
else
    echo "FAIL --show lists no output qarnbus or no option show_near_bound:"
    cat "$work/show"
    failures=$((failures + 1))
fi
# Tags, where this libsigrokdecode lists any (0.5.3 lists none, not even
# uart's).
if sigrok-cli -P uart --show | sed -n '/^Decoder tags:/,/^Annotation classes:/p' | grep -q '^- '; then
    if sed -n '/^Decoder tags:/,/^Annotation classes:/p' "$work/show" | grep -qx -- '- Embedded/industrial'; then
        echo "ok   --show lists the decoder's tags"
    else
        echo "FAIL --show lists no tags for qarnbus, where it lists uart's"
        failures=$((failures + 1))
    fi
else
    echo "ok   --show: this libsigrokdecode lists no decoder's tags (uart's neither)"
fi

# ---- No samplerate ---------------------------------------------------------

# Raw samples without a rate: the decoder decodes nothing and says why.
sigrok-cli -I binary:numchannels=1 -C 0=line -i "$work/bounds.bin" -P qarnbus \
    -A qarnbus=words >"$work/norate.out" 2>"$work/norate.err"
if [ -s "$work/norate.out" ] || ! grep -q 'Cannot decode without samplerate' "$work/norate.err"; then
    echo "FAIL without a samplerate: expected no words and a request for the samplerate, got:"
    cat "$work/norate.out" "$work/norate.err"
    failures=$((failures + 1))
else
    echo "ok   without a samplerate: $(grep -o 'Cannot decode without samplerate[^.]*' "$work/norate.err" | head -n 1)"
fi

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
exit 0
