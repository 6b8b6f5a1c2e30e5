#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program where hostile or unlucky input meets its outputs: the exit of
# every input format, --vcd beside every source, a device faster than the
# decoder, channels that do not fit their samples, and the limits on the
# counts a capture states.  Each case runs the real binary.
#
#   robustness_test.sh QARNBUS QARNGEN SANITIZED
#
# SANITIZED is 1 when the program is built with the sanitizers: a limit on
# the address space (prlimit) is then left out, as their shadow memory
# takes more than any such limit.
#
# Exit status: 0 when every case passes, 1 when one fails.

set -u
qarnbus=$(readlink -f "$1")
qarngen=$(readlink -f "$2")
sanitized=${3:-0}
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures=$root/tests/fixtures

work=$(mktemp -d "${TMPDIR:-/tmp}/robustness-test.XXXXXX")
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

# run NAME INPUT ARG...: qarnbus with standard input from INPUT in the
# directory NAME, which then holds out, err, status and the files written.
run()
{
    local name=$1 input=$2
    shift 2
    mkdir -p "$name"
    (cd "$name" && exec "$qarnbus" "$@" > out 2> err) < "$input"
    echo $? > "$name/status"
}

# clean NAME: the run ended by itself (no signal, no abort) and the error
# stream holds no report of a crash or of a sanitizer.
clean()
{
    local status
    status=$(cat "$1/status")
    if [ "$status" -ge 128 ] || grep -qE 'double free|Sanitizer|runtime error|terminate called' "$1/err"; then
        fail "status $status: $(grep -m 2 -E 'free|Sanitizer|runtime error|terminate|qarnbus' "$1/err" | tr '\n' ' ')"
        return 1
    fi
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

# reads_back FILE: the program reads FILE, its own --vcd copy, to the end
# without a fault.
reads_back()
{
    local err
    err=$("$qarnbus" -m0 --input="$1" 2>&1 > /dev/null)
    local status=$?
    [ $status = 0 ] && ! grep -q 'capture line' <<< "$err" ||
        { fail "$1 does not read back (status $status): $(grep -m 1 'capture line' <<< "$err")"; return 1; }
}

{ echo 'timescale 1us'; grep -v '^timescale' "$root/examples/demo.qarn"; } | "$qarngen" > demo.vcd

# ---- Refused runs leave every file as it was --------------------------------

# An output that cannot be created refuses the run before any is emptied:
# the files named before it keep their bytes, and nothing is created.
mkdir -p a-directory read-only
chmod a-w read-only
refused=(
    "--words=kept.csv --vcd=no/dir/x.vcd|no/dir/x.vcd: No such file or directory"
    "--vcd=kept.vcd --gtkw=no/dir/x.gtkw|no/dir/x.gtkw: No such file or directory"
    "--vcd=kept.vcd --gtkw=a-directory|a-directory: Is a directory"
    "--words=kept.csv --pulses=kept.txt --report=no/dir/r.html|no/dir/r.html: No such file or directory"
    "--vcd=kept.vcd --words=read-only/w.csv|read-only/w.csv: Permission denied"
)
for row in "${refused[@]}"; do
    # shellcheck disable=SC2206
    args=(${row%%|*})
    case="a refused run (${args[*]}) leaves the files before it as they were"
    if [[ $row == *read-only* ]] && [ "$(id -u)" = 0 ]; then
        echo "ok   $case (skipped: root writes into a read-only directory)"
        continue
    fi
    for file in kept.csv kept.vcd kept.txt; do printf 'kept\n' > "$file"; done
    mkdir -p refused
    (cd refused && exec "$qarnbus" -m0 "${args[@]/=/=$work/}" > out 2> err) < demo.vcd
    echo $? > refused/status
    if expect refused 1 "qarnbus: cannot create $work/${row#*|}" && [ ! -s refused/out ] &&
        [ "$(cat kept.csv kept.vcd kept.txt)" = $'kept\nkept\nkept' ] && [ ! -e no ]; then
        ok
    else
        fail "the files now hold: $(head -c 100 kept.csv kept.vcd kept.txt | tr '\n' ' ')"
    fi
    rm -rf refused
done

# ---- Standard output and the error stream onto the capture -----------------

streams=(
    ">>|standard output"
    "1<>|standard output"
    "2>>|"
    "--words=- >>|standard output"
)
for row in "${streams[@]}"; do
    redirection=${row%%|*}
    [ "${redirection% *}" = "$redirection" ] && option= || option="${redirection% *} "
    case="qarnbus -m0 $option< cap.vcd ${redirection##* } cap.vcd: refused, the capture intact"
    cp demo.vcd cap.vcd
    # The redirection onto the capture comes last, so that it wins.
    (eval "exec \"\$qarnbus\" -m0 $option< cap.vcd ${redirection##* } cap.vcd") > /dev/null 2> err-$$
    status=$?
    if [ $status != 1 ] || ! cmp -s cap.vcd demo.vcd; then
        fail "status $status, the capture $(cmp -s cap.vcd demo.vcd && echo intact || echo changed)"
    elif [ -n "${row#*|}" ] &&
        ! grep -qxF "qarnbus: ${row#*|} and the capture on standard input are the same file; nothing is written" err-$$; then
        fail "the error stream: $(cat err-$$)"
    else
        ok
    fi
    rm -f err-$$
done

# ---- Signals while --vcd has much to write ----------------------------------

# wait_for_size FILE BYTES: waits (at most 30 s) until FILE holds BYTES.
wait_for_size()
{
    local n=0
    while [ "$(stat -c %s "$1" 2> /dev/null || echo 0)" -lt "$2" ]; do
        [ $n -lt 600 ] || return 1
        sleep 0.05
        n=$((n + 1))
    done
}

# The line a fast clock (a million edges, 5 ns apart), the copy into a fifo
# that a slow reader drains: Ctrl-C or SIGTERM comes while a great deal is
# still to be written, more than the exit's time limit allows.  The copy
# ends at a whole timestamp, says so, and reads back.
python3 -c "
import sys
sys.stdout.write('\$timescale 1ns \$end\n\$scope module bus \$end\n\$var wire 1 ! clock \$end\n'
                 '\$upscope \$end\n\$enddefinitions \$end\n')
sys.stdout.write(''.join('#%d\n%d!\n' % (t * 5, t & 1) for t in range(1000000)))
" > fast.vcd
cat > slow_reader.py << 'EOF'
import sys
import time
with open(sys.argv[1], "rb") as fifo, open(sys.argv[2], "wb") as out:
    while True:
        block = fifo.read1(4096)
        if not block:
            break
        out.write(block)
        out.flush()
        time.sleep(0.002)
EOF
for row in "INT|3" "TERM|143"; do
    signal=${row%|*}
    case="SIG$signal with a fast clock and --vcd into a slow fifo: the copy ends whole"
    rm -f slow.fifo copy.vcd
    mkfifo slow.fifo
    python3 slow_reader.py slow.fifo copy.vcd &
    reader=$!
    "$qarnbus" -m0 --vcd=slow.fifo < fast.vcd > /dev/null 2> signal.err &
    pid=$!
    if ! wait_for_size copy.vcd 100000; then
        fail "the copy does not grow"
        kill "$pid" "$reader"
        continue
    fi
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    wait "$reader"
    if [ "$status" = "${row#*|}" ] && reads_back copy.vcd &&
        grep -qxF 'qarnbus: slow.fifo: ends at its last whole timestamp: the exit had no time left for the rest' signal.err; then
        ok
    else
        fail "status $status, $(stat -c %s copy.vcd) bytes: $(tail -n 1 signal.err)"
    fi
done

# SIGTERM while an output waits to be opened (a fifo with no reader yet):
# the process ends by the signal, with no line about a failed open.
for option in --words=f.fifo -of.fifo; do
    case="SIGTERM while $option waits for a reader: the end by the signal"
    rm -f f.fifo
    mkfifo f.fifo
    "$qarnbus" -m0 "$option" < demo.vcd > /dev/null 2> fifo.err &
    pid=$!
    n=0
    # Blocked in the open of the fifo, waiting for its partner.
    until [ "$(cat "/proc/$pid/wchan" 2> /dev/null)" = wait_for_partner ]; do
        [ $n -lt 600 ] || break
        sleep 0.05
        n=$((n + 1))
    done
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    if [ $status = 143 ] && ! grep -q 'cannot create' fifo.err; then
        ok
    else
        fail "status $status: $(tr '\n' ' ' < fifo.err)"
    fi
    rm -f f.fifo
done

# ---- Through libsigrok ------------------------------------------------------

if "$qarnbus" --help | grep -q 'built without libsigrok' || ! command -v sigrok-cli > /dev/null; then
    echo "(the cases through libsigrok are left out: no libsigrok or no sigrok-cli)"
else
    # A session file whose metadata is changed: mksession OUT OLD=NEW...
    mksession()
    {
        python3 - "$fixtures/words.sr" "$@" << 'EOF'
import sys
import zipfile
source, out, *changes = sys.argv[1:]
with zipfile.ZipFile(source) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
with zipfile.ZipFile(out, "w") as z:
    for info, data in items:
        if info.filename == "metadata":
            text = data.decode()
            for change in changes:
                old, new = change.replace("<NL>", "\n").split("=>")
                text = text.replace(old, new)
            data = text.encode()
        z.writestr(info, data, compress_type=info.compress_type)
EOF
    }
    sigrok-cli -i "$fixtures/words.sr" -O binary > words.bin
    sigrok-cli -i "$fixtures/words.sr" -O csv > words.sr.csv
    sigrok-cli -i "$fixtures/words.sr" -O vcd > words.sr.vcd
    head -c 4000 /dev/urandom > random.bin

    # Every input format the tests use ends its run by itself, whatever the
    # input: the module is freed while libsigrok can still log.
    formats=(
        "trace32_ad|$fixtures/words.vcd"
        "wav|random.bin"
        "wav|$fixtures/words.sr"
        "csv|$fixtures/words.vcd"
        "csv:samplerate=1m|words.sr.csv"
        "vcd|words.sr.vcd"
        "binary:samplerate=1m|words.bin"
        "binary|words.bin"
        "chronovu-la8|random.bin"
        "logicport|random.bin"
        "raw_analog|random.bin"
    )
    for row in "${formats[@]}"; do
        format=${row%%|*}
        file=$(readlink -f "${row#*|}")
        case="--input-format=$format on ${file##*/} ends by itself"
        run format /dev/null -m0 --input-format="$format" --input="$file"
        if clean format; then ok; fi
        rm -rf format
    done

    # --vcd beside each source reads the words the run without it reads,
    # and its copy reads back.
    sources=(
        "session file|$fixtures/words.sr|"
        "binary input|words.bin|--input-format=binary:numchannels=8:samplerate=1m"
        "csv input|words.sr.csv|--input-format=csv:samplerate=1m"
        "vcd input|words.sr.vcd|--input-format=vcd"
        "demo device|/dev/null|--driver=demo --config=samplerate=1m:limit_samples=40000"
    )
    for row in "${sources[@]}"; do
        IFS='|' read -r name input option <<< "$row"
        case="--vcd beside the $name: the same words"
        # shellcheck disable=SC2086
        run plain "$input" -m0 --words=words.csv $option
        # shellcheck disable=SC2086
        run copied "$input" -m0 --words=words.csv --vcd=copy.vcd $option
        if clean copied && cmp -s plain/out copied/out && cmp -s plain/words.csv copied/words.csv &&
            [ "$(cat plain/status)" = "$(cat copied/status)" ] && reads_back copied/copy.vcd; then
            ok
        else
            fail "$(wc -l < plain/words.csv) rows without --vcd, $(wc -l < copied/words.csv) with it"
        fi
        rm -rf plain copied
    done
    case="--vcd beside libsigrok's reader of session files: the same words"
    QARNBUS_SESSION_READER=libsigrok run plain "$fixtures/words.sr" -m0 --words=words.csv
    QARNBUS_SESSION_READER=libsigrok run copied "$fixtures/words.sr" -m0 --words=words.csv --vcd=copy.vcd
    if clean copied && cmp -s plain/out copied/out && cmp -s plain/words.csv copied/words.csv &&
        reads_back copied/copy.vcd; then
        ok
    else
        fail "$(wc -l < plain/words.csv) rows without --vcd, $(wc -l < copied/words.csv) with it"
    fi
    rm -rf plain copied
    case="--vcd beside an input module: a source that decodes words at all"
    run module words.bin -m0 --input-format=binary:samplerate=1m --vcd=copy.vcd
    if grep -q ' syn ' module/out; then ok; else fail "$(cat module/out)"; fi

    # A channel whose bit lies beyond the samples' bytes is read from no
    # sample, with --vcd or without.
    names=$(for i in $(seq 2 16); do printf 'probe%d=D%d<NL>' "$i" "$i"; done)
    mksession sixteen.sr 'total probes=1=>total probes=16' "probe1=line=>probe1=line<NL>$names"
    for option in "" --vcd=copy.vcd; do
        case="16 channels in 1-byte samples ${option:-without --vcd}: refused"
        run sixteen sixteen.sr -m0 $option
        if expect sixteen 2 "qarnbus: session file: unitsize=1 is less than the 2 bytes that channel 16 ('D16') needs"; then ok; fi
        rm -rf sixteen
    done

    # Names from a capture that would change a file's structure: a channel
    # whose name holds a VCD declaration, and one whose name holds newlines
    # and the save file's lines.  The copy reads back, with the capture's
    # one variable and the host's three, and the save file holds its own
    # lines alone.
    hostile=(
        'A $end $var wire 1 # evil $end'
        'A\n[dumpfile] "/etc/passwd"\n@28\n*-3'
    )
    for name in "${hostile[@]}"; do
        case="a channel named '$name': --vcd and --gtkw keep their structure"
        mksession hostile.sr "probe1=line=>probe1=$name"
        run names hostile.sr -m0 --vcd=copy.vcd --gtkw=copy.gtkw
        if clean names && reads_back names/copy.vcd && [ "$(grep -c '^\$var ' names/copy.vcd)" = 4 ] &&
            [ "$(grep -c '^\[dumpfile\]' names/copy.gtkw)" = 1 ] &&
            [ "$(grep -c '^@' names/copy.gtkw)" = 4 ] && [ "$(grep -c '^\*' names/copy.gtkw)" = 1 ] &&
            grep -qx 'libsigrok\.A_.*' names/copy.gtkw; then
            ok
        else
            fail "$(grep '^\$var' names/copy.vcd | tr '\n' ' ') / $(tr '\n' ' ' < names/copy.gtkw | cut -c1-200)"
        fi
        rm -rf names
    done

    # Counts a capture states are checked against their limits before
    # libsigrok makes anything of them: refused at once, with one line.
    huge=(
        "total probes=1=>total probes=100000|total probes=100000 is more than the limit of 4096 channels"
        "total probes=1=>total probes=1000000|total probes=1000000 is more than the limit of 4096 channels"
        "total probes=1=>total probes=1000000000|total probes=1000000000 is more than the limit of 4096 channels"
        "total analog=0=>total analog=1000000|total analog=1000000 is more than the limit of 4096 channels"
        "samplerate=1 MHz=>samplerate=18446744073709551615|samplerate=18446744073709551615 is more than the limit of 1 THz"
        "samplerate=1 MHz=>samplerate=18446744073709551616|samplerate=18446744073709551616 is more than the limit of 1 THz"
        "samplerate=1 MHz<NL>=>|the metadata gives no samplerate"
        "samplerate=1 MHz=>samplerate=-5 MHz|samplerate=-5 MHz is not a samplerate"
        "unitsize=1=>unitsize=0|unitsize=0 is not a number of bytes"
        "unitsize=1=>unitsize=2|unitsize=2 is more than the 1 byte that its 1 channel fills"
        "unitsize=1=>unitsize=3|unitsize=3 is more than the 1 byte that its 1 channel fills"
        "unitsize=1=>unitsize=9|unitsize=9 is more than the 1 byte that its 1 channel fills"
        "unitsize=1=>unitsize=4000000|unitsize=4000000 is more than the 1 byte that its 1 channel fills"
    )
    # Through the program's own reader of session files and libsigrok's.
    for row in "${huge[@]}"; do
        mksession huge.sr "${row%%|*}"
        for reader in own libsigrok; do
            case="session file with ${row%%|*}, $reader reader: refused at once"
            mkdir -p huge
            (cd huge && QARNBUS_SESSION_READER=$reader exec timeout 60 "$qarnbus" -m0 --input=../huge.sr \
                > out 2> err) < /dev/null
            echo $? > huge/status
            if expect huge 2 "qarnbus: session file: ${row#*|}"; then ok; fi
            rm -rf huge
        done
    done
    settings=(
        "--input-format=binary:numchannels=1000000|--input-format: the binary input: numchannels=1000000 is more than the limit of 4096 channels"
        "--input-format=csv:column_formats=t,2000000l|--input-format: the csv input: column_formats=t,2000000l is more than the limit of 4096 channels"
        "--input-format=binary:samplerate=-5m|--input-format: the binary input: samplerate=-5m is not a samplerate"
        "--driver=demo:logic_channels=100000|--driver=demo:logic_channels=100000: logic_channels=100000 is more than the limit of 4096 channels"
        "--driver=demo:analog_channels=1000000|--driver=demo:analog_channels=1000000: analog_channels=1000000 is more than the limit of 4096 channels"
        "--driver=demo --config=samplerate=-5m|--config: samplerate=-5m is not a samplerate"
        "--driver=demo --config=samplerate=2t|--config: samplerate=2t is more than the limit of 1 THz"
    )
    for row in "${settings[@]}"; do
        case="${row%%|*}: refused at once"
        # shellcheck disable=SC2086
        (mkdir -p huge && cd huge && exec timeout 60 "$qarnbus" -m0 ${row%%|*} > out 2> err) < words.bin
        echo $? > huge/status
        if expect huge 1 "qarnbus: ${row#*|}" && [ ! -s huge/out ]; then ok; fi
        rm -rf huge
    done

    # A newline in TMPDIR, where a session file from a pipe is copied: the
    # line that names the directory stays one line.
    case="TMPDIR with a newline: one line names it"
    mkdir -p tmpdir
    (cd tmpdir && cat "$fixtures/words.sr" | TMPDIR=$'/no\nwhere' "$qarnbus" -m0 > out 2> err)
    if [ "$(grep -c 'cannot copy it from the pipe' tmpdir/err)" = 1 ] &&
        grep -qE "^qarnbus: session file: cannot copy it from the pipe: '/no.x0awhere/qarnbus-session\..{6}': No such file or directory$" tmpdir/err &&
        ! grep -q '^where' tmpdir/err; then
        ok
    else
        fail "$(cat tmpdir/err)"
    fi

    # A device faster than the decoder: its samples are held up to a bound,
    # then the capture ends with what was lost and what to do.
    case="a demo device at 1 GHz: memory bounded, the loss said"
    limit=()
    [ "$sanitized" = 1 ] || limit=(prlimit --as=$((320 << 20)))
    mkdir -p fast
    (cd fast && exec "${limit[@]}" timeout -s INT 60 "$qarnbus" -m0 --driver=demo \
        --config=samplerate=1g > out 2> err) < /dev/null
    echo $? > fast/status
    if clean fast && [ "$(cat fast/status)" = 2 ] &&
        grep -qE '^qarnbus: device: the decoder fell behind: the samples from [0-9.]+ s on are lost \(a lower samplerate keeps up: --config=samplerate=HZ\)$' fast/err; then
        ok
    else
        fail "status $(cat fast/status): $(tail -n 2 fast/err | tr '\n' ' ')"
    fi
fi

echo "robustness_test: $passes passed, $failures failed"
[ "$failures" = 0 ]
