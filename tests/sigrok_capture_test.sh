#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Captures read through libsigrok: sigrok session files on standard input
# (a file or a pipe), sigrok's input formats (--input-format) and the demo
# device (--driver), against the same traffic through sigrok-cli's VCD
# writer; damaged session files; the faults of a bad driver, input format
# or setting.  A qarnbus built without libsigrok is checked for the lines
# that say so instead.
#
# Every run on a session file is made twice: by qarnbus's own session
# reader and by libsigrok's (QARNBUS_SESSION_READER=libsigrok), which must
# give the same bytes; the first run asks for libsigrok's log
# (QARNBUS_SIGROK_LOG=5), which shows in it if libsigrok read the file.
#
#   sigrok_capture_test.sh QARNBUS QARNGEN QARNSAMPLES
#
# The session files are made here by sigrok-cli from qarngen's captures: at
# 1 MHz with one channel from a VCD in a 1 us timescale, and at 24 MHz with
# eight channels (the bus on D5, a 5 kHz clock on D0) from the raw samples
# that qarnsamples makes of a 1 ns capture.
#
# Exit status: 0 when every case passes, 1 when one fails, 77 (skipped)
# without sigrok-cli.

set -u
qarnbus=$(readlink -f "$1")
qarngen=$(readlink -f "$2")
qarnsamples=$(readlink -f "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$root/tests/fixtures

if ! command -v sigrok-cli > /dev/null; then
    echo "skipped: sigrok-cli is not installed"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/sigrok-capture-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
passes=0

fail()
{
    echo "FAIL $case: $*"
    failures=$((failures + 1))
}
ok()
{
    echo "ok   $case"
    passes=$((passes + 1))
}

# run NAME INPUT ARG...: qarnbus with standard input from INPUT (a file, or
# "| COMMAND" for a pipe from COMMAND) in the directory NAME, which then
# holds out, err, status and the files the arguments write.
run()
{
    local name=$1 input=$2
    shift 2
    mkdir -p "$name"
    if [[ $input == "| "* ]]; then
        eval "${input#| }" | (cd "$name" && exec env $reader_env "$qarnbus" "$@" > out 2> err)
        echo "${PIPESTATUS[1]}" > "$name/status"
    else
        (cd "$name" && exec env $reader_env "$qarnbus" "$@" > out 2> err) < "$input"
        echo $? > "$name/status"
    fi
}
reader_env=

# run_sr NAME INPUT ARG...: run for a session file, by qarnbus's own reader
# in NAME and by libsigrok's in NAME.libsigrok; false, after a failure, when
# they differ or libsigrok read the first.
run_sr()
{
    local name=$1
    reader_env=${have_own_reader:+QARNBUS_SIGROK_LOG=5} run "$@"
    reader_env="QARNBUS_SESSION_READER=libsigrok" run "$name.libsigrok" "${@:2}"
    if [ -n "$have_own_reader" ] && grep -q '^qarnbus: sigrok: ' "$name/err"; then
        fail "libsigrok read the session file, not qarnbus's own reader"
        return 1
    fi
    same "$name" "$name.libsigrok"
}

# same A B: the runs in A and B gave the same bytes: standard output, the
# error stream but for the note on the line taken, the exit status and
# every file written (the health's page and summary but for their date).
same()
{
    local a=$1 b=$2 file
    for file in $(cd "$a" && ls); do
        if [ "$file" = err ]; then
            cmp -s <(grep -v '^qarnbus: bus line ' "$a/err") <(grep -v '^qarnbus: bus line ' "$b/err")
        elif [[ $file == *.html || $file == *.json ]]; then
            # But for the time they were written.
            cmp -s <(grep -v '<th>written</th>\|"date": ' "$a/$file") \
                <(grep -v '<th>written</th>\|"date": ' "$b/$file")
        else
            cmp -s "$a/$file" "$b/$file"
        fi || {
            fail "$file differs between $a and $b: $(diff "$a/$file" "$b/$file" | head -n 6 | tr '\n' ' ')"
            return 1
        }
    done
    [ "$(cd "$a" && ls)" = "$(cd "$b" && ls)" ] || {
        fail "$a and $b wrote different files"
        return 1
    }
}

# expect NAME STATUS LINE: the run NAME ended with STATUS, and its error
# stream holds LINE.
expect()
{
    local status
    status=$(cat "$1/status")
    [ "$status" = "$2" ] || { fail "exit status $status, expected $2 ($(tr '\n' ' ' < "$1/err"))"; return 1; }
    grep -qxF -- "$3" "$1/err" || { fail "the error stream lacks '$3': $(tr '\n' ' ' < "$1/err")"; return 1; }
}

# ---- Without libsigrok -----------------------------------------------------

if "$qarnbus" --help | grep -q 'built without libsigrok'; then
    case="no libsigrok: a session file is named, with what to install"
    run plain "$fixtures/words.sr" -m0
    if expect plain 2 "qarnbus: capture line 1: a zip archive, not VCD (a sigrok session file?)" &&
        expect plain 2 "qarnbus: libsigrok reads them: install libsigrok-dev and build qarnbus again," &&
        expect plain 2 "qarnbus: or convert it: sigrok-cli -i FILE -O vcd | qarnbus ..."; then ok; fi
    for option in --driver=demo --input-format=binary; do
        case="no libsigrok: $option says what it needs, before the run"
        run "none$option" /dev/null "$option" -m0
        if expect "none$option" 1 "qarnbus: ${option%%=*} needs libsigrok: install libsigrok-dev and rebuild" &&
            [ ! -s "none$option/out" ]; then ok; fi
    done
    echo "sigrok_capture_test: $passes passed, $failures failed"
    [ "$failures" = 0 ]
    exit
fi

# ---- The captures ----------------------------------------------------------

# The reader of qarnbus's own is built with libdeflate: its runs on a
# sound session file bring in no libsigrok log.  Without it, libsigrok
# reads them all.
have_own_reader=
QARNBUS_SIGROK_LOG=5 "$qarnbus" -m0 < "$fixtures/words.sr" 2>&1 | grep -q '^qarnbus: sigrok: ' ||
    have_own_reader=1

traffic()
{
    grep -v '^timescale' "$root/examples/demo.qarn"
    printf '%s\n' 'seed 3' 'sync' 'repeat 150' 'word random' 'end' 'idle 30ms'
}
{ echo 'timescale 1us'; traffic; } | "$qarngen" > one.vcd
sigrok-cli -i one.vcd -o one.sr
{ echo 'timescale 1ns'; traffic; } | "$qarngen" | "$qarnsamples" -r 24000000 -c 8 -l 5 -k 5000 > eight.bin
sigrok-cli -I binary:numchannels=8:samplerate=24000000 -i eight.bin \
    -C 0=D0,1=D1,2=D2,3=D3,4=D4,5=D5,6=D6,7=D7 -o eight.sr
for capture in one eight; do
    sigrok-cli -i "$capture.sr" -O vcd > "$capture.sr.vcd"
done

# ---- Session files against sigrok-cli's VCD --------------------------------

# Each mode, with the listing to a file, --words and --vcd.
modes=(
    "-m0 --words=words.csv --vcd=words.vcd"
    "-m1 -b300 -olisting.txt"
    "-m2 -t0x233 -d5 -olisting.txt --words=words.csv"
    "-m3 -b60 --vcd=words.vcd"
)
for capture in one eight; do
    line=
    [ $capture = eight ] && line=--line=D5
    for i in "${!modes[@]}"; do
        # shellcheck disable=SC2206
        args=(${modes[$i]} $line)
        case="$capture.sr ${args[*]}"
        run_sr "sr-$capture-$i" "$capture.sr" "${args[@]}" || continue
        run "vcd-$capture-$i" "$capture.sr.vcd" "${args[@]}"
        if same "sr-$capture-$i" "vcd-$capture-$i"; then ok; fi
    done
    # Through sigrok-cli's pipe itself, and the session file from a pipe.
    case="$capture.sr from a pipe, and sigrok-cli -O vcd through a pipe"
    run_sr "sr-pipe-$capture" "| cat $capture.sr" -m0 $line --words=words.csv || continue
    run "vcd-pipe-$capture" "| sigrok-cli -i $capture.sr -O vcd" -m0 $line --words=words.csv
    if same "sr-pipe-$capture" "vcd-pipe-$capture"; then ok; fi
done

case="--input=FILE reads a session file as standard input does"
if run_sr sr-input /dev/null --input="$work/one.sr" -m0 --words=words.csv &&
    run_sr sr-one-stdin one.sr -m0 --words=words.csv && same sr-input sr-one-stdin; then ok; fi

case="the traffic is decoded, at 24 MHz as at 1 MHz"
if grep -q ' A38 !!! syn 012 122' sr-one-0/out && cmp -s sr-one-0/out sr-eight-0/out; then
    ok
else
    fail "the words differ or are not those of the traffic: $(head -c 200 sr-eight-0/out)"
fi

case="without --line the first channel, with the note, and the channel of the bus after the end"
run_sr sr-first eight.sr -m0
run vcd-first eight.sr.vcd -m0
if same sr-first.libsigrok sr-first && same sr-first vcd-first &&
    expect sr-first 0 "qarnbus: bus line 'D0' (first of 8 one-bit variables; --line=NAME picks another)" &&
    expect sr-first 0 "qarnbus: no word on line 'D0', first of 8; D5 has bus pulses: --line=D5?" &&
    [ "$(tail -n 1 sr-first/err)" = "qarnbus: no word on line 'D0', first of 8; D5 has bus pulses: --line=D5?" ]; then ok; fi

# A clock of 1 MHz on D0, the bus on D3, at 24 MHz: the clock's pulses are
# far below the bus's classes.  The hint comes after the end line, with
# --stats and --report too; with the line named there is none.
case="the clock on D0, the bus on D3: the hint names D3"
{ echo 'timescale 1ns'; printf '%s\n' 'idle 10ms' sync 'repeat 20' 'word random' end 'idle 1ms'; } |
    "$qarngen" | "$qarnsamples" -r 24000000 -c 8 -l 3 -k 1000000 > clock.bin
sigrok-cli -I binary:numchannels=8:samplerate=24000000 -i clock.bin \
    -C 0=D0,1=D1,2=D2,3=D3,4=D4,5=D5,6=D6,7=D7 -o clock.sr
run_sr clock-first clock.sr -m0 --stats --report=r.html
run clock-named clock.sr -m0 --line=D3
if expect clock-first 0 "qarnbus: no word on line 'D0', first of 8; D3 has bus pulses: --line=D3?" &&
    grep -q '^qarnbus: capture ended at .*: 0 words' clock-first/err &&
    grep -q '^qarnbus: capture ended at .*: 20 words' clock-named/err; then
    if grep -q 'no word on line' clock-named/err; then
        fail "a hint with the line named: $(grep 'no word' clock-named/err)"
    else
        ok
    fi
fi

case="--line naming no channel lists them"
run no-channel eight.sr -m1 --line=D9
if expect no-channel 2 "qarnbus: session file: no channel named 'D9'; the capture has 'D0', 'D1', 'D2', 'D3', 'D4', 'D5', 'D6', 'D7'"; then ok; fi

# ---- Damaged session files -------------------------------------------------

header="          add  cmd  dat..."
head -c $(($(stat -c %s one.sr) / 2)) one.sr > cut.sr
damaged=(
    "cut.sr|no zip directory at its end: cut off?"
    "$fixtures/damaged_no_metadata.sr|no metadata"
    "$fixtures/damaged_no_logic.sr|no logic data"
    "$fixtures/damaged_rate0.sr|samplerate 0"
    "$fixtures/damaged_data.sr|logic-1-2, from sample 4194304: damaged deflate data"
)
[ -n "$have_own_reader" ] ||
    damaged[4]="$fixtures/damaged_data.sr|the logic data stops at sample 4320262 of 4725100: damaged?"
for row in "${damaged[@]}"; do
    file=${row%%|*}
    case="damaged: ${file##*/}"
    run "damaged-${file##*/}" "$file" -m1
    expect "damaged-${file##*/}" 2 "qarnbus: session file: ${row#*|}" || continue
    out=$(cat "damaged-${file##*/}/out")
    if [ "${file##*/}" = damaged_data.sr ]; then
        # The words before the damage are listed.
        [[ $out == "$header"$'\n'" 000000: sync"$'\n'* && $(wc -l <<< "$out") -gt 500 ]] ||
            { fail "the listing lacks the words before the damage: $(head -c 200 <<< "$out")"; continue; }
    else
        [ "$out" = "$header" ] || { fail "the listing is not empty: $(head -c 200 <<< "$out")"; continue; }
    fi
    ok
done

# An archive comment that ends as an end record does (an empty archive's,
# quoted): the session file is read as it is without the comment, by
# either reader.
case="a session file whose comment holds a zip end record"
head -c -2 "$fixtures/words.sr" > quoted-end.sr
printf '\x16\x00PK\x05\x06' >> quoted-end.sr
head -c 18 /dev/zero >> quoted-end.sr
run unquoted "$fixtures/words.sr" -m0 --words=words.csv
if run_sr quoted-end quoted-end.sr -m0 --words=words.csv && same quoted-end unquoted; then ok; fi

# libsigrok's reader on the same damaged data, which it reads on past the
# damage (and libsigrok 0.5.2 does not check a CRC-32).
case="damaged: damaged_data.sr through libsigrok's reader"
reader_env=QARNBUS_SESSION_READER=libsigrok run damaged-lib "$fixtures/damaged_data.sr" -m1
if expect damaged-lib 2 "qarnbus: session file: the logic data stops at sample 4320262 of 4725100: damaged?"; then ok; fi

# ---- The session reader of qarnbus's own -----------------------------------

if [ -n "$have_own_reader" ]; then

    # The same samples in members of 64 KiB and of 4 MiB, on one thread and on
    # four, against sigrok-cli's VCD of them.
    for members in 65536 4194304; do
        python3 "$root/tests/support/session_variants.py" eight.sr "members-$members" "m$members.sr"
        for threads in 1 4; do
            case="members of $members bytes, --threads=$threads"
            args=(-m2 -t0x233 -d5 --line=D5 --words=words.csv --vcd=words.vcd "--threads=$threads")
            run_sr "m$members-$threads" "m$members.sr" "${args[@]}" || continue
            run "vcd-m$members-$threads" eight.sr.vcd "${args[@]}"
            if same "m$members-$threads" "vcd-m$members-$threads"; then ok; fi
        done
    done

    # The health's page and summary name the source and its samplerate: the
    # same from both readers, and from a file that qarnbus's own reader
    # hands to libsigrok's (a comment in its metadata).
    python3 "$root/tests/support/session_variants.py" eight.sr comment comment.sr
    health=(-m0 --line=D5 --report=report.html)
    "$qarnbus" --help | grep -q -- '--summary=' && health+=(--summary=summary.json)
    case="--report and --summary name the session file alike, from both readers"
    if run_sr health-own eight.sr "${health[@]}" && grep -q 'sigrok session file, 24 MHz' health-own/report.html &&
        run health-handed comment.sr "${health[@]}" &&
        reader_env=QARNBUS_SESSION_READER=libsigrok run health-handed.libsigrok comment.sr "${health[@]}" &&
        same health-handed health-handed.libsigrok; then
        ok
    elif ! grep -q 'sigrok session file, 24 MHz' health-own/report.html 2>/dev/null; then
        fail "the page does not name the source 'sigrok session file, 24 MHz'"
    fi

    # Damaged members, in members of 16 MiB (logic-1-2 begins at 0.699 s): the
    # fault names the member and the sample where its data begins; the words
    # before it are those of libsigrok's reader.  A unit size that its
    # channels do not fill, or too small for a channel named, is refused from
    # the metadata, before any member; one that they fill but the members'
    # sizes belie ends the capture at the first member of a partial sample.
    python3 "$root/tests/support/session_variants.py" eight.sr members-16777216 m16m.sr
    damaged_members=(
        "crc|0.699|logic-1-2, from sample 16777216: a wrong CRC-32"
        "cut|0.699|logic-1-2, from sample 16777216: damaged deflate data"
        "missing|0.699|logic-1-2, from sample 16777216: missing"
        "unitsize-3|0|unitsize=3 is more than the 1 byte that its 8 channels fill"
        "named-24-3|0|logic-1-1, from sample 0: not whole 3-byte samples"
        "named-16-1|0|unitsize=1 is less than the 2 bytes that channel 16 ('D15') needs"
    )
    for row in "${damaged_members[@]}"; do
        IFS='|' read -r kind damage_s _ <<< "$row"
        case="own reader: $kind"
        python3 "$root/tests/support/session_variants.py" m16m.sr "$kind" "$kind.sr"
        for threads in 1 3; do
            run "own-$kind-$threads" "$kind.sr" -m0 --line=D5 --words=words.csv "--threads=$threads"
            expect "own-$kind-$threads" 2 "qarnbus: session file: ${row##*|}" || continue 2
        done
        reader_env=QARNBUS_SESSION_READER=libsigrok run "lib-$kind" "$kind.sr" -m0 --line=D5 --words=words.csv
        # The words that end before the damage, but the end of the capture.
        before() { awk -F, -v t="$damage_s" 'NR == 1 || ($2 < t && $4 != "user key abort")' "$1/words.csv"; }
        if { [ "$damage_s" = 0 ] || [ "$(before "own-$kind-1" | wc -l)" -gt 10 ]; } &&
            cmp -s <(before "own-$kind-1") <(before "own-$kind-3") &&
            cmp -s <(before "own-$kind-1") <(before "lib-$kind"); then
            ok
        else
            fail "the words before the damage differ: $(diff <(before "own-$kind-1") <(before "lib-$kind") | head -n 4 | tr '\n' ' ')"
        fi
    done
fi

# ---- Input formats ---------------------------------------------------------

case="--input-format=binary from a pipe, one channel and eight"
sigrok-cli -i one.sr -O binary > one.bin
run binary-one "| cat one.bin" --input-format=binary:numchannels=1:samplerate=1m -m0 --words=words.csv
run_sr sr-one one.sr -m0 --words=words.csv
run binary-eight "| cat eight.bin" --input-format=binary:numchannels=8:samplerate=24000000 --line=5 -m0
run_sr sr-eight eight.sr --line=D5 -m0
if same binary-one sr-one && same binary-eight sr-eight; then ok; fi

# A short capture: the csv module searches each line's end in the rest of
# its buffer, which a sanitizer's check of every call makes slow.
case="--input-format=csv"
sigrok-cli -i "$fixtures/words.sr" -O csv > words.csv
run csv words.csv --input-format=csv:samplerate=1000000 -m0 --words=words.csv
run_sr sr-words "$fixtures/words.sr" -m0 --words=words.csv
if same csv sr-words; then ok; fi

case="--input-format without a samplerate"
run no-rate one.bin --input-format=binary -m1
if expect no-rate 2 "qarnbus: binary input: the samples have no samplerate (give one: --input-format=binary:samplerate=HZ)"; then ok; fi

# Ten channels are all listed; past ten, the count of the rest.
for n in 10 11; do
    case="--line naming none of $n channels of an input format"
    run "no-channel-$n" one.bin --input-format=binary:numchannels=$n:samplerate=1m --line=nosuch -m0
    listed="'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'"
    [ "$n" = 11 ] && listed+=" and 1 more"
    if expect "no-channel-$n" 2 "qarnbus: binary input: no channel named 'nosuch'; the capture has $listed"; then ok; fi
done

bad_inputs=(
    "nosuch|--input-format: libsigrok has no input format named 'nosuch' (sigrok-cli -L lists them)"
    "binary:frob=1|--input-format: the binary input: no option 'frob' (it has numchannels, samplerate)"
    "binary:numchannels=x|--input-format: the binary input: 'x' is not a value for numchannels"
)
for row in "${bad_inputs[@]}"; do
    case="--input-format=${row%%|*} is refused before the run"
    run bad-input one.bin "--input-format=${row%%|*}" -m0
    if expect bad-input 1 "qarnbus: ${row#*|}" && [ ! -s bad-input/out ]; then ok; fi
done

# ---- Faults against other channels -----------------------------------------

# A relay channel whose edges put glitches on the line, and one that does
# not: --against gives the VCD's table from the session file by either
# reader and from the samples through an input format (channels 1 and 2
# there); a channel the capture lacks is refused as --line's is.
case="--against on a session file and an input format: the VCD's table"
printf '%s\n' 'timescale 1us' 'channel relay 400ms 150ms couple 8us 30us' 'channel other 300ms 200ms' \
    'repeat 300' sync 'word 0x021' 'word 0x155' 'word 0x2AA' 'idle 1ms' end | "$qarngen" > relay.vcd
sigrok-cli -i relay.vcd -o relay.sr
sigrok-cli -i relay.sr -O binary > relay.bin
run against-vcd relay.vcd -m0 --against=relay,other
run_sr against-sr relay.sr --line=line -m0 --against=relay,other
run against-bin relay.bin --input-format=binary:numchannels=3:samplerate=1m --line=0 -m0 --against=1,2
table() { sed -n '/^qarnbus: fault events near/,$p' "$1/err"; }
if ! grep -q '^qarnbus: relay .* \*$' against-vcd/err; then
    fail "the relay is not associated: $(table against-vcd | tr '\n' ' ')"
elif ! cmp -s <(table against-vcd) <(table against-sr); then
    fail "the session file's table differs: $(diff <(table against-vcd) <(table against-sr) | head -n 6 | tr '\n' ' ')"
elif ! cmp -s <(table against-vcd | sed 's/^qarnbus: relay /qarnbus: 1 /; s/^qarnbus: other /qarnbus: 2 /; s/^qarnbus:   relay,/qarnbus:   1,/' | tr -s ' ') \
    <(table against-bin | tr -s ' '); then
    fail "the input format's table differs: $(diff <(table against-vcd) <(table against-bin) | head -n 6 | tr '\n' ' ')"
else
    ok
fi
case="--against naming a channel the session file lacks"
run_sr against-missing relay.sr --line=line -m0 --against=relay,D9
if expect against-missing 2 "qarnbus: session file: --against: no 1-bit channel named 'D9'; the capture has 'line', 'relay', 'other'"; then ok; fi

# ---- The demo device -------------------------------------------------------

# An all-low pattern: the line low from the start to the capture's end, at
# the limit's 100 ms.  The decoder hunting for sync shows nothing of it; the
# capture's end ends the run as a key does.
case="demo driver, all-low, limited"
run all-low /dev/null --driver=demo --config=samplerate=1m:limit_samples=100000:pattern=all-low \
    -m0 --vcd=line.vcd --words=words.csv
if expect all-low 0 "push any key to abort" &&
    [ "$(cat all-low/out)" = $' !!!\n 0xFF7 user key abort' ] &&
    [ "$(sed -n '/^#/,$p' all-low/line.vcd | grep -c '!$')" = 1 ] &&
    grep -qx '0!' all-low/line.vcd &&
    awk -F, 'NR == 2 && $4 == "user key abort" && $1 >= 0.1 { found = 1 } END { exit !found }' all-low/words.csv; then
    ok
else
    fail "$(cat all-low/out all-low/words.csv | tr '\n' ' ')"
fi

# Channel D3 of the demo's own pattern, the one channel asked for, as
# sigrok-cli records it with the channels before it.
case="demo driver, --line=D3: the line's changes as sigrok-cli has them"
run demo-d3 /dev/null --driver=demo --config=samplerate=1m:limit_samples=30000 --line=D3 -m0 --vcd=line.vcd
run demo-cli "| sigrok-cli -d demo --config samplerate=1m --samples 30000 -C D0,D1,D2,D3 -O vcd" \
    --line=D3 -m0 --vcd=line.vcd
changes() { sed -n '/^#/,$p' "$1" | grep -v '"$'; }
if expect demo-d3 0 "push any key to abort" && [ "$(changes demo-d3/line.vcd | wc -l)" -gt 100 ] &&
    cmp -s <(changes demo-d3/line.vcd) <(changes demo-cli/line.vcd); then
    ok
else
    fail "the line's changes differ: $(diff <(changes demo-d3/line.vcd) <(changes demo-cli/line.vcd) | head -n 4 | tr '\n' ' ')"
fi

bad_devices=(
    "--driver=nosuch|qarnbus: --driver: libsigrok has no driver named 'nosuch' (sigrok-cli -L lists them)"
    "--driver=demo:conn=x|qarnbus: --driver=demo:conn=x: no device found (Invalid option 'conn'.)"
    "--config=samplerate=0|qarnbus: --config: the device refuses samplerate=0: invalid argument (Cannot set 'samplerate' to 0.)"
    "--config=pattern=frob|qarnbus: --config: the device refuses pattern=frob: invalid argument"
    "--config=frob=1|qarnbus: --config: no setting named 'frob'"
)
for row in "${bad_devices[@]}"; do
    option=${row%%|*}
    args=(--driver=demo "$option")
    [[ $option == --driver=* ]] && args=("$option")
    case="$option is refused before the run"
    run bad-device /dev/null "${args[@]}" -m0
    if expect bad-device 1 "${row#*|}" && [ ! -s bad-device/out ] &&
        [ "$(wc -l < bad-device/err)" = 1 ]; then ok; fi
done

echo "sigrok_capture_test: $passes passed, $failures failed"
[ "$failures" = 0 ]
