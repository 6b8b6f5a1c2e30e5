#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# qarnbus interrupted in a real terminal: Ctrl-C, signals, a key press,
# Ctrl-Z, a closed pipe; after each the terminal must be as it was.  And the
# status line of a long replay: on the terminal while it runs, gone after,
# and never where it does not belong.
#
#   terminal_test.sh QARNBUS QARNGEN
#
# Each case runs in a tmux pane of a server of its own (no terminal is
# needed around the test).  In the pane this script runs again, as the
# pane's shell (--pane): it records the terminal settings (stty -g), runs
# qarnbus, records its exit status and the settings again.  From outside,
# the driver waits for the run to reach a state, acts (keys through tmux,
# signals by pid), and checks the records and the pane's terminal.
#
# Exit status: 0 when every case passes, 1 when one fails, 77 (skipped)
# without tmux.

set -u

# ---- In the pane -----------------------------------------------------------

# Copies the fifo $1 into the file $2: a first piece, then, once the file
# go appears, the rest.  Meanwhile the writer blocks on the full pipe.
drain()
{
    trap '' INT
    exec < "$1"
    dd bs=16384 count=1 status=none >> "$2"
    until [ -e go ]; do sleep 0.02; done
    cat >> "$2"
}

# pane QARNBUS DIR INPUT OUTPUT OPTION...
#   INPUT   tty: standard input is the terminal (no capture);
#           file=PATH: the capture file;
#           pipe: the fifo capture.fifo, held open here so that it never
#           ends; the driver writes into it, or not.
#   OUTPUT  files: standard output into out, errors into err;
#           pane: both on the terminal;
#           stderr-pane: standard output into out, errors on the terminal;
#           other-tty: standard output on the terminal named in ../other.tty
#           (not the pane's), errors into err;
#           head: standard output through "head -c 100" into out;
#           listing: as files, and listing.fifo drained into listing.txt
#           (see drain);
#           job: as files, run as a job (set -m) of its own process group;
#           a stop is recorded in the file stopped, and the job is brought
#           back with fg once the file continue appears;
#           background: as files, run as a job in the background (&),
#           brought to the foreground with fg once the file continue
#           appears;
#           background-end: as files, run as a job in the background to
#           its end, waited for there;
#           own-group: as files, in a process group of its own in the
#           terminal's foreground, under a parent that waits for its end
#           alone: stopped and continued by signals from the driver, as
#           often as it likes.
# Writes into DIR: terminal (its name), before, qarnbus.pid, status, after,
# key (a key the shell read after the run: none, as they are consumed), and
# ended last.
pane()
{
    local qarnbus=$1 dir=$2 input=$3 output=$4 status key=
    shift 4
    cd "$dir" || exit 1
    ulimit -c 0
    tty > terminal
    stty -g > before
    # Ctrl-C reaches this shell too: it goes on to record what happened.
    trap ': ' INT

    if [ "$input" = pipe ]; then
        mkfifo capture.fifo.new
        exec 3<> capture.fifo.new
        mv capture.fifo.new capture.fifo
    fi
    if [ "$output" = listing ]; then
        mkfifo listing.fifo
        : > listing.txt
        drain listing.fifo listing.txt &
    fi

    run()
    {
        (
            echo "$BASHPID" > qarnbus.pid
            case $input in
            file=*) exec < "${input#file=}" ;;
            pipe) exec < capture.fifo 3>&- ;;
            esac
            case $output in
            pane) ;;
            stderr-pane) exec > out ;;
            other-tty)
                until [ -s ../other.tty ]; do sleep 0.02; done
                exec > "$(cat ../other.tty)" 2> err
                ;;
            head) exec 2> err ;;
            *) exec > out 2> err ;;
            esac
            # A shell script with job control ignores SIGTTOU and SIGTTIN,
            # and its jobs inherit that; an interactive shell's background
            # job has them as they are by default.
            case $output in
            background*) exec env --default-signal=TTOU,TTIN "$qarnbus" "$@" ;;
            esac
            exec "$qarnbus" "$@"
        )
    }

    case $output in
    head)
        run "$@" | head -c 100 > out
        status=${PIPESTATUS[0]}
        ;;
    background)
        set -m
        run "$@" &
        touch backgrounded
        until [ -e continue ]; do sleep 0.02; done
        fg > /dev/null
        status=$?
        set +m
        ;;
    own-group)
        python3 - "$qarnbus" "$@" > out 2> err < "${input#file=}" << 'EOF'
import os
import signal
import sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(os.open("/dev/tty", os.O_RDWR), os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    with open("qarnbus.pid", "w") as f:
        f.write(str(os.getpid()))
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
_, status = os.waitpid(pid, 0)
os.tcsetpgrp(os.open("/dev/tty", os.O_RDWR), os.getpgrp())
sys.exit(os.waitstatus_to_exitcode(status))
EOF
        status=$?
        ;;
    background-end)
        set -m
        run "$@" &
        wait $!
        status=$?
        set +m
        ;;
    job)
        set -m
        run "$@"
        status=$?
        if [ "$status" -eq $((128 + $(kill -l TSTP))) ]; then
            touch stopped
            until [ -e continue ]; do sleep 0.02; done
            fg > /dev/null
            status=$?
        fi
        set +m
        ;;
    *)
        run "$@"
        status=$?
        ;;
    esac

    # A Ctrl-C that comes after the run must not cut the records short.
    trap '' INT
    stty -g > after
    if [ "$output" = listing ]; then
        # Ends a drain still waiting for a writer; then it reads to the end.
        exec 4<> listing.fifo
        exec 4>&-
        wait
    fi
    read -r -s -t 0.1 -n 1 key
    printf '%s' "$key" > key
    echo "$status" > status
    touch ended
}

if [ "${1-}" = --pane ]; then
    shift
    pane "$@"
    exit
fi

# ---- The driver ------------------------------------------------------------

if [ $# -ne 2 ]; then
    echo "usage: $0 QARNBUS QARNGEN" >&2
    exit 2
fi
if ! command -v tmux > /dev/null; then
    echo "SKIP: tmux is not installed"
    exit 77
fi

qarnbus=$(readlink -f "$1")
qarngen=$(readlink -f "$2")
self=$(readlink -f "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus-terminal.XXXXXX")
unset TMUX
failures=0

tmux_() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }

cleanup()
{
    tmux_ kill-server 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A generous limit for every wait, to catch a hang.
limit=60

wait_until()
{
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.02
    done
}

has() { grep -qF -- "$1" "$2" 2> /dev/null; }
pane_text() { tmux_ capture-pane -p -t "$name" 2> /dev/null; }
# The scrollback too: a display may have scrolled the text off the screen.
pane_has() { tmux_ capture-pane -p -S - -t "$name" 2> /dev/null | grep -qF -- "$1"; }
nonempty() { [ -s "$1" ]; }

# The pid of the case's qarnbus while it runs (or its shell, which execs
# it), else nothing.  Once qarnbus has ended the pid in qarnbus.pid is
# free, and soon another process's (pid_max may be 32768, a wrap every few
# minutes on a busy machine, where other runs start their own qarnbus): a
# pid is the case's only while its process works in the case's directory,
# so that no state is read from, and no signal sent to, another process.
qarnbus_pid()
{
    local pid
    pid=$(cat "$dir/qarnbus.pid" 2> /dev/null) || return 1
    [ -n "$pid" ] && [ "$(readlink "/proc/$pid/cwd" 2> /dev/null)" = "$dir_real" ] && echo "$pid"
}
# proc FILE: /proc/PID/FILE of the case's qarnbus; false when there is none.
proc()
{
    local pid
    pid=$(qarnbus_pid) && cat "/proc/$pid/$1" 2> /dev/null
}
# The one-letter state of qarnbus (R running, S sleeping, T stopped).
state()
{
    local stat
    stat=$(proc stat) || return 1
    stat=${stat##*) }
    echo "${stat%% *}"
}
state_is() { [ "$(state)" = "$1" ]; }
alive() { [ -n "$(state)" ] && ! state_is Z; }
# The process group of qarnbus.
group()
{
    local stat
    stat=$(proc stat) || return 1
    local pgrp
    read -r _ _ pgrp _ <<< "${stat##*) }"
    echo "$pgrp"
}
# How often qarnbus has gone to sleep: a blocked qarnbus that a signal wakes
# goes to sleep once more.
sleeps() { proc status | awk '/^voluntary_ctxt_switches:/ { print $2 }'; }
woke() { [ "$(sleeps)" != "$slept" ]; }
# True while the signal $1 is pending for qarnbus.
pending()
{
    local bit=$(($(kill -l "$1") - 1)) mask
    while read -r mask; do
        (((0x$mask >> bit) & 1)) && return 0
    done < <(proc status | awk '/^(SigPnd|ShdPnd):/ { print $2 }')
    return 1
}
not() { ! "$@"; }
# True while the process $1 is a child of this script: bash reaps a child
# that ends at once, and its pid is then free for any other process.
is_child()
{
    local stat ppid
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
    read -r _ ppid _ <<< "${stat##*) }"
    [ "$ppid" = "$$" ]
}
# True once qarnbus has run for more than $1 seconds of wall time.
older_than()
{
    local stat ticks uptime
    stat=$(proc stat) || return 1
    read -r -a fields <<< "${stat##*) }"
    ticks=${fields[19]}
    read -r uptime _ < /proc/uptime
    awk -v start="$ticks" -v hz="$(getconf CLK_TCK)" -v up="$uptime" -v s="$1" \
        'BEGIN { exit !(up - start / hz > s) }'
}

# The pane's terminal settings now, as stty -g and one flag a line.
tty_now() { stty -g -F "$tty"; }
tty_flag() { stty -a -F "$tty" | tr -s ' ;' '\n' | grep -qx -- "$1"; }
tty_flags() { stty -a -F "$tty" | tr -s ' ;' '\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\n' ' '; }
# Raw while qarnbus lives: after it, the shell's read takes the terminal too.
is_raw() { tty_flag -icanon && tty_flag -echo && tty_flag isig && alive; }
is_as_before() { [ "$(tty_now)" = "$(cat "$dir/before")" ]; }
# True while the terminal's output is stopped (Ctrl-S): a write would block.
output_stopped() { ! printf '\r' | dd of="$tty" oflag=nonblock status=none 2> /dev/null; }

fail() { problems+=("$1"); }
failed() { [ ${#problems[@]} -gt 0 ]; }

# begin NAME INPUT OUTPUT OPTION...: starts the case's pane.
begin()
{
    name=$1
    shift
    dir=$work/$name
    problems=()
    feeder=
    mkdir "$dir"
    dir_real=$(cd "$dir" && pwd -P)
    # Everything the pane receives goes into raw as well, from its first
    # byte on: tmux reads the pane only after both commands.
    # shellcheck disable=SC2086  # pane_env: VAR=VALUE words, or none
    if ! tmux_ new-session -d ${pane_env:+-e $pane_env} -s "$name" -x 200 -y 50 \
        bash "$self" --pane "$qarnbus" "$dir" "$@" \; \
        pipe-pane -t "$name" -o "cat >> '$dir/raw'"; then
        fail "tmux could not start a pane"
    elif ! wait_until nonempty "$dir/before"; then
        fail "the shell in the pane did not start"
    else
        tty=$(cat "$dir/terminal")
    fi
}

# ready WHAT: waits until the run is in the state named, then checks that
# qarnbus has the terminal in non-canonical mode without echo.
#   started  "push any key to abort" on the error stream (file err)
#   on-pane  the same on the terminal
#   waiting  started, and qarnbus asleep (waiting for capture input)
#   shown    the words before the stall are out, and qarnbus asleep
#   listing  the listing has begun to arrive in listing.txt, and qarnbus is
#            blocked writing the rest
ready()
{
    failed && return
    local ok=true
    case $1 in
    started) wait_until has "push any key to abort" "$dir/err" || ok=false ;;
    on-pane) wait_until pane_has "push any key to abort" || ok=false ;;
    waiting) wait_until has "push any key to abort" "$dir/err" && wait_until state_is S || ok=false ;;
    shown) wait_until has " syn" "$dir/out" && wait_until state_is S || ok=false ;;
    listing) wait_until nonempty "$dir/listing.txt" && wait_until state_is S || ok=false ;;
    esac
    if ! $ok; then
        fail "the run did not get to the state '$1'"
    elif ! is_raw; then
        fail "while qarnbus runs the terminal is not in non-canonical mode without echo (ISIG on): $(tty_flags)"
    fi
}

keys() { failed || tmux_ send-keys -t "$name" "$@"; }

# feed COMMAND...: COMMAND's output into the capture fifo, in the background.
feed()
{
    failed && return
    if wait_until test -p "$dir/capture.fifo"; then
        "$@" > "$dir/capture.fifo" &
        feeder=$!
    else
        fail "the pane made no capture fifo"
    fi
}
# signal SIG: SIG to qarnbus, which must still run (a run that ended first
# is named with what it left, not left to kill's "No such process").
signal()
{
    failed && return
    if ! alive; then
        fail "qarnbus had ended before SIG$1 was sent: $(tail -n 2 "$dir/err" 2> /dev/null | tr '\n' '|')"
        return
    fi
    kill -s "$1" "$(qarnbus_pid)"
}

# finish STATUS...: waits for the end of the run; its exit status must be
# one of those given, and the terminal as before the run.
finish()
{
    failed && return
    if ! wait_until test -e "$dir/ended"; then
        fail "qarnbus did not end (state $(state), wchan $(proc wchan))"
        return
    fi
    local status expected
    status=$(cat "$dir/status")
    expected=" $* "
    [[ $expected == *" $status "* ]] || fail "exit status $status, expected $*"
    cmp -s "$dir/before" "$dir/after" ||
        fail "the terminal was left changed: before $(cat "$dir/before"), after $(cat "$dir/after")"
}

# expect_err TEXT: the error stream holds TEXT.
expect_err() { failed || has "$1" "$dir/err" || fail "the error stream lacks '$1'"; }
# The run ended on the key: the abort line last, and the capture's end
# (its bus reset) not reached.
expect_key_abort()
{
    failed && return
    [ "$(tail -n 1 "$dir/out")" = " 0xFF7 user key abort" ] ||
        fail "the last line of standard output is '$(tail -n 1 "$dir/out")', expected ' 0xFF7 user key abort'"
    not has reset "$dir/out" || fail "the run went on to the end of the capture"
}
# The keys pressed during the run are consumed at its end: the shell reads
# none of them.
expect_keys_consumed()
{
    failed || [ -z "$(cat "$dir/key")" ] ||
        fail "the shell read '$(cat "$dir/key")' after the run: the key was left unread"
}

# end: reports the case, ends its pane and what still runs in it.
end()
{
    local pid
    if failed; then
        failures=$((failures + 1))
        echo "FAIL $name"
        printf '  %s\n' "${problems[@]}"
        for f in err out; do
            [ -s "$dir/$f" ] && { echo "  -- $f:"; tail -n 5 "$dir/$f" | cut -c 1-160 | sed 's/^/  | /'; }
        done
        if pane_text | grep -q .; then
            echo "  -- pane:"
            pane_text | grep -v '^$' | tail -n 8 | sed 's/^/  | /'
        fi
    else
        echo "ok   $name"
    fi
    tmux_ kill-session -t "$name" 2> /dev/null
    # A qarnbus stopped or hung past the hangup is ended by its pid.
    pid=$(qarnbus_pid)
    [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = qarnbus ] && kill -KILL "$pid" 2> /dev/null
    if [ -n "$feeder" ]; then
        # A feeder that has ended is reaped already: its pid is free.
        is_child "$feeder" && kill "$feeder" 2> /dev/null
        wait "$feeder" 2> /dev/null
    fi
}

# ---- Captures --------------------------------------------------------------

gen()
{
    local file=$1
    shift
    printf '%s\n' "$@" | "$qarngen" > "$work/$file" || { echo "qarngen failed on $file"; exit 1; }
}
# 108 minutes of bus time of words (several seconds to replay even at 1000
# times the bus, longer than any case waits), then the line goes quiet: the
# bus reset that only the end of the capture shows.
gen words.vcd 'idle 10ms' sync 'repeat 250000' 'word random' 'idle 20ms' end 'idle 100ms'
# An hour of idle line: the decoder hunts for sync.
gen idle.vcd 'idle 3600s'
# A header alone, for a pipe that stalls before its first timestamp.
sed '/\$enddefinitions/q' "$work/idle.vcd" > "$work/header.vcd"
# A sync and a few words, for a pipe that then stalls.
gen few.vcd 'idle 10ms' sync 'repeat 8' 'word random' end 'idle 1ms'
# The same, then half a line: the "#5" of a timestamp that goes backwards.
printf '#5' | cat "$work/few.vcd" - > "$work/few-half-line.vcd"
# The same, then a pulse that is still on when the pipe stalls, 300 us in.
end_of_few=$(tail -n 1 "$work/few.vcd")
printf '0!\n#%d\n' $((${end_of_few#\#} + 300000)) | cat "$work/few.vcd" - > "$work/few-pulse.vcd"
# Words without end, for qarngen to stream.
printf '%s\n' 'idle 10ms' sync 'repeat 1000000000' 'word random' end > "$work/endless.qarn"
# Zero pulses without end: the decoder hunts for sync inside one train.
printf '%s\n' 'idle 10ms' 'repeat 1000000000' 'pulse zero' end > "$work/zeros.qarn"
# A capture whose first body line is a comment of 4 GiB (a sparse file:
# nothing is stored), far more than a reader gets through in the wait's limit.
printf '%s\n' '$timescale 1ns $end' '$var wire 1 ! busy $end' '$enddefinitions $end' '#0' '1!' \
    > "$work/comment.vcd"
printf '$comment ' >> "$work/comment.vcd"
truncate -s 4G "$work/comment.vcd"
# Words for a listing of about 190 KB.
gen listing.vcd 'idle 10ms' sync 'repeat 10000' 'word random' end

# The complete listing, from a run to the end, away from any terminal.
listing_options=(-m1 -b1000000)
started=$(date +%s%N)
if ! setsid -w "$qarnbus" "${listing_options[@]}" -o"$work/full.txt" < "$work/listing.vcd" > /dev/null 2>&1 ||
    [ ! -s "$work/full.txt" ]; then
    echo "the uninterrupted listing run failed"
    exit 1
fi
# The display and error stream of a replay to its end, away from any
# terminal: the first words of words.vcd (the same traffic, from the same
# seed) and what a run ended by a key writes on the error stream, which is
# all but the line on the capture's end.
if ! setsid -w "$qarnbus" -m0 < "$work/listing.vcd" > "$work/listing.out" 2> "$work/listing.err"; then
    echo "the replay away from a terminal failed"
    exit 1
fi
grep -v '^qarnbus: capture ended at ' "$work/listing.err" > "$work/key.err"

if ! tmux_ start-server \; set-option -g exit-empty off \; set-option -g remain-on-exit on; then
    echo "tmux could not start a server"
    exit 1
fi

# ---- Cases -----------------------------------------------------------------

no_capture_hint="qarnbus: no capture on standard input (a terminal): the line stays idle"
no_capture_hint+=$'\n'"qarnbus: give one with < FILE, --input=FILE or a pipe, or press a key to end"

# Ctrl-C: "user break", exit status 3, the terminal given back.  Into the
# pipe the driver writes the capture fed (a description: qarngen streams
# it), or nothing (-).
#   name              input                  fed               ready    options
ctrl_c_cases=(
    "break-no-capture tty                    -                 started  -m0"
    "break-idle-file  file=$work/idle.vcd    -                 started  -m0"
    "break-idle-pipe  pipe                   $work/header.vcd  waiting  -m0"
    "break-stall-pipe pipe                   $work/few.vcd     shown    -m0"
    "break-zero-train pipe                   $work/zeros.qarn  started  -m0"
    "break-recording  file=$work/words.vcd   -                 started  -m1"
)
for row in "${ctrl_c_cases[@]}"; do
    read -r case input fed condition options <<< "$row"
    # shellcheck disable=SC2086  # the options are words
    begin "$case" "$input" files $options
    case $fed in
    -) ;;
    *.qarn) feed "$qarngen" "$fed" ;;
    *) feed cat "$fed" ;;
    esac
    ready "$condition"
    keys C-c
    finish 3
    expect_err "user break"
    # The terminal on standard input, and only it, gets the host's hint,
    # right after the program's first lines, and once: not again with
    # "user break".
    if [ "$input" = tty ]; then
        failed || [ "$(sed -n 3,4p "$dir/err")" = "$no_capture_hint" ] ||
            fail "the third and fourth lines of the error stream are '$(sed -n 3,4p "$dir/err")', not the hint"
        hint_start=${no_capture_hint%%$'\n'*}
        failed || [ "$(grep -cxF -- "$hint_start" "$dir/err")" = 1 ] ||
            fail "the hint is on the error stream $(grep -cxF -- "$hint_start" "$dir/err") times, not once"
    else
        failed || ! has "no capture on standard input" "$dir/err" || fail "a capture got the terminal hint"
    fi
    end
done

# Ctrl-C during the listing into a file: the file is a prefix of the complete
# listing and nothing else.  Written straight to disk the listing takes
# milliseconds; so the file is a fifo, drained into listing.txt, that holds
# qarnbus in the middle of the listing until the Ctrl-C has reached it.
begin break-listing "file=$work/listing.vcd" listing "${listing_options[@]}" -olisting.fifo
ready listing
if ! failed; then
    slept=$(sleeps)
    keys C-c
    wait_until woke || fail "the Ctrl-C did not reach qarnbus"
    touch "$dir/go"
fi
finish 3
expect_err "user break"
# The capture had ended, but Ctrl-C abandoned the run: no line on its end.
failed || not has "qarnbus: capture ended" "$dir/err" || fail "the abandoned run said where the capture ended"
if ! failed; then
    size=$(stat -c %s "$dir/listing.txt")
    full=$(stat -c %s "$work/full.txt")
    if has listing.fifo "$dir/err"; then
        fail "writing the listing failed: the reader is gone"
    elif [ "$size" -ge "$full" ]; then
        fail "the listing was complete ($size bytes): the Ctrl-C did not cut it"
    elif ! head -c "$size" "$work/full.txt" | cmp -s - "$dir/listing.txt"; then
        fail "the $size bytes of the cut listing are not a prefix of the complete listing"
    fi
fi
end

# A pipe that never sends the capture's header: the header is read at the
# program's first access to the machine, so the size report and "push any
# key to abort" come at once, and Ctrl-C in the wait for the header is a
# user break (status 3), the terminal given back and on standard output
# only the display's mark of a sync to find.
begin break-before-header pipe files -m0
ready waiting
keys C-c
finish 3
expect_err "user break"
failed || [ "$(cat "$dir/out")" = " !!!" ] || fail "standard output has '$(cat "$dir/out")'"
end

# With -timer2 the timer's setup reads counter 2 before the break handler is
# installed: the header is awaited there, after the size report and before
# "push any key to abort", and Ctrl-C ends the program by its signal.
begin break-before-header-timer2 pipe files -m0 -timer2
wait_until has "trace memory size = 4K word" "$dir/err" && wait_until state_is S ||
    fail "qarnbus is not waiting for the header after the size report"
failed || ! has "push any key to abort" "$dir/err" ||
    fail "'push any key to abort' came before the header"
keys C-c
finish 130
failed || [ ! -s "$dir/out" ] || fail "standard output has '$(cat "$dir/out")'"
end

# Signals that end the program: the terminal given back, the exit by the
# signal.
for sig in TERM HUP QUIT USR1 USR2 ALRM VTALRM XCPU XFSZ PROF; do
    begin "signal-$sig" "file=$work/words.vcd" files -m0
    ready started
    signal "$sig"
    finish $((128 + $(kill -l "$sig")))
    end
done

# The outputs of a run that ended early: every row of w.csv whole, w.vcd
# with its header and ended at the time reached (no earlier than the last
# row's end), listing.txt a prefix of the complete listing (full.txt, when
# the capture is listing.vcd) that ends on a line.
expect_whole_records()
{
    failed && return
    local csv=$dir/w.csv vcd=$dir/w.vcd listing=$dir/listing.txt last_end last_time size
    if [ ! -s "$csv" ] || [ -n "$(tail -c 1 "$csv")" ]; then
        fail "w.csv does not end on a whole row: '$(tail -c 60 "$csv" | tr '\n' '|')'"
    elif awk -F, 'NR > 1 && NF != 12 { bad = 1 } END { exit !bad }' "$csv"; then
        fail "w.csv has a row cut short: $(awk -F, 'NR > 1 && NF != 12' "$csv" | head -n 1)"
    fi
    if ! has '$enddefinitions $end' "$vcd" || [ -n "$(tail -c 1 "$vcd")" ]; then
        fail "w.vcd lacks its header or ends inside a line: '$(tail -c 60 "$vcd" | tr '\n' '|')'"
    else
        last_end=$(tail -n 1 "$csv" | cut -d , -f 2 | tr -d .)
        last_time=$(grep -a '^#' "$vcd" | tail -n 1 | tr -d '#')
        [ -z "$last_end" ] || [ "$((10#$last_time))" -ge "$((10#${last_end:-0}))" ] ||
            fail "w.vcd ends at #$last_time, before the last row's end ($last_end ns)"
    fi
    size=$(stat -c %s "$listing")
    if [ "$size" -gt 0 ] && [ "$(tail -c 2 "$listing" | od -An -c | tr -d ' ')" != '\r\n' ]; then
        fail "the listing does not end on a line: '$(tail -c 40 "$listing" | tr '\r\n' '||')'"
    elif [ "${1-}" = listing ] && ! head -c "$size" "$work/full.txt" | cmp -s - "$listing"; then
        fail "the $size bytes of the listing are not a prefix of the complete listing"
    fi
}

# SIGTERM, SIGHUP and SIGQUIT at a random moment of a recording with every
# output: during the replay of the long capture, or of the short one, whose
# listing into a fifo that is no longer read holds qarnbus in the middle.
# Each output ends on a whole record, then the signal's own exit.
for sig in TERM HUP QUIT; do
    for capture in words listing; do
        begin "end-$sig-$capture" "file=$work/$capture.vcd" listing "${listing_options[@]}" \
            -olisting.fifo --words=w.csv --vcd=w.vcd
        ready started
        failed || sleep "0.$((RANDOM % 10))"
        signal "$sig"
        failed || wait_until not alive || fail "qarnbus did not end on SIG$sig"
        touch "$dir/go"
        finish $((128 + $(kill -l "$sig")))
        expect_whole_records "$capture"
        end
    done
done

# Ctrl-C while the listing blocks on a fifo that is no longer read, and while
# the capture streams one endless comment: acted on at once, "user break",
# status 3.  The time from the key to the end is shown, and must be far
# below the wait's limit (the blocked write would never end by itself).
ctrl_c_took()
{
    local began=$1 ms
    ms=$((($(date +%s%N) - began) / 1000000))
    [ "$ms" -lt 5000 ] || fail "Ctrl-C took $ms ms to end the run"
    failed || echo "     Ctrl-C acted on in $ms ms"
}
begin break-blocked-write "file=$work/listing.vcd" listing "${listing_options[@]}" -olisting.fifo
ready listing
began=$(date +%s%N)
keys C-c
failed || wait_until not alive || fail "qarnbus did not end on Ctrl-C while its write blocked"
failed || ctrl_c_took "$began"
touch "$dir/go"
finish 3
expect_err "user break"
failed || [ "$(tail -c 2 "$dir/listing.txt" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "the listing does not end on a line"
end

# The same with --words into the fifo: the break's exit does not wait for
# the rows that cannot be written.
begin break-blocked-words "file=$work/words.vcd" listing -m0 --words=listing.fifo
ready listing
began=$(date +%s%N)
keys C-c
failed || wait_until not alive || fail "qarnbus did not end on Ctrl-C while --words blocked"
failed || ctrl_c_took "$began"
touch "$dir/go"
finish 3
expect_err "user break"
end

# More than this of the capture read.
read_past()
{
    local read
    read=$(proc io | awk '/^rchar:/ { print $2 }')
    ((${read:-0} > $1))
}
begin break-long-comment pipe files -m1
feed cat "$work/comment.vcd"
ready started
failed || wait_until read_past 20000000 || fail "qarnbus did not read the comment"
began=$(date +%s%N)
keys C-c
failed || wait_until not alive || fail "qarnbus did not end on Ctrl-C inside the comment"
failed || ctrl_c_took "$began"
finish 3
expect_err "user break"
end

# A run started in the background leaves the terminal alone, takes it once
# fg brings it to the foreground, and then ends on a key.
begin background-fg "file=$work/words.vcd" background -m0
failed || wait_until test -e "$dir/backgrounded" || fail "the run did not start in the background"
failed || wait_until has "push any key to abort" "$dir/err" || fail "the run did not start"
failed || is_as_before || fail "in the background qarnbus changed the terminal: $(tty_flags)"
touch "$dir/continue"
failed || wait_until is_raw || fail "back in the foreground qarnbus did not take the terminal: $(tty_flags)"
keys x
finish 0
expect_key_abort
expect_keys_consumed
end

# A key typed while the run is in the background is the shell's: the run
# goes on (it reads another megabyte of the capture), also when the key is
# a whole line (with Enter), which the terminal then hands out to a read.
# Once fg brings it back, the key still waiting ends it, and is consumed at
# the end.
for typed in y "y Enter"; do
    begin "background-key-${typed// /-}" "file=$work/words.vcd" background -m0
    failed || wait_until test -e "$dir/backgrounded" || fail "the run did not start in the background"
    failed || wait_until has "push any key to abort" "$dir/err" || fail "the run did not start"
    # shellcheck disable=SC2086  # the keys are words
    keys $typed
    if ! failed; then
        read_before=$(proc io | awk '/^rchar:/ { print $2 }')
        wait_until read_past $((read_before + 1000000)) || fail "'$typed' typed in the background ended the run"
    fi
    touch "$dir/continue"
    finish 0
    expect_key_abort
    expect_keys_consumed
    end
done

# A run that ends while in the background, the terminal never taken,
# leaves it alone at its end too: it exits, never stopped by SIGTTOU.
begin background-end "file=$work/few.vcd" background-end -m0
ended_or_stopped() { test -e "$dir/ended" || state_is T; }
failed || wait_until ended_or_stopped || fail "qarnbus did not end"
failed || not state_is T || fail "qarnbus was stopped at its end ($(proc status | grep -E '^Sig(Pnd|Blk)' | tr '\n' ' '))"
finish 0
failed || has "qarnbus: capture ended at " "$dir/err" || fail "the run did not reach the capture's end"
end

# A key press ends the display and is consumed at the end; standard output
# ends with the abort line.  With the capture the run ends before the
# capture's end (whose bus reset would show); without one (standard input
# the terminal), only the key can end it.
begin key-capture "file=$work/words.vcd" files -m0
ready started
keys x
finish 0
expect_key_abort
expect_keys_consumed
end

# A key pressed while a live capture stalls (an idle bus writes no samples)
# ends the capture there, and the run ends as the key ends it.
begin key-stall-pipe pipe files -m0
feed cat "$work/few.vcd"
ready shown
keys x
finish 0
failed || [ "$(tail -n 1 "$dir/out")" = " 0xFF7 user key abort" ] ||
    fail "the last line of standard output is '$(tail -n 1 "$dir/out")'"
expect_keys_consumed
end

# The same with the pipe stalling inside a line, half a timestamp that
# would go backwards: the key ends the run normally, and the half line is
# neither read nor a fault.
begin key-stall-mid-line pipe files -m1
feed cat "$work/few-half-line.vcd"
ready waiting
keys x
finish 0
failed || ! has "capture line" "$dir/err" || fail "the half line was reported: $(cat "$dir/err")"
failed || has "000000: sync" "$dir/out" || fail "the listing lacks the words before the stall"
expect_keys_consumed
end

# The same with the pipe stalling inside a pulse: once the capture has
# ended the line is high, so the pulse ends there, and no long-pulse reset
# shows that the capture does not hold.
begin key-stall-in-pulse pipe files -m0
feed cat "$work/few-pulse.vcd"
ready shown
keys x
finish 0
failed || [ "$(tail -n 1 "$dir/out")" = " 0xFF7 user key abort" ] ||
    fail "the last line of standard output is '$(tail -n 1 "$dir/out")'"
failed || not has "long pulse" "$dir/out" ||
    fail "$(grep -c "long pulse" "$dir/out") long-pulse resets after the capture's end"
expect_keys_consumed
end

begin key-no-capture tty pane -m0
ready on-pane
keys x
finish 0
failed || pane_has " 0xFF7 user key abort" || fail "the terminal does not show ' 0xFF7 user key abort'"
failed || pane_has "qarnbus: no capture on standard input (a terminal)" || fail "the terminal does not show the hint"
expect_keys_consumed
end

# Two Ctrl-C in a row: the break (status 3) or, when the second comes while
# the break handler runs, the default action (killed by SIGINT).
begin break-twice "file=$work/words.vcd" files -m1
ready started
keys C-c
keys C-c
finish 3 130
failed || [ "$(cat "$dir/status")" = 130 ] || expect_err "user break"
end

# The second Ctrl-C surely inside the break handler: the terminal's output
# is stopped (Ctrl-S), so the handler's "user break" cannot be written; the
# SIGINTs come by kill (a Ctrl-C key would restart the output).  Standard
# output is the terminal too, so that no status line is drawn: a draw
# blocked on the stopped output would hold the first SIGINT off.
begin break-in-handler "file=$work/words.vcd" pane -m1
ready on-pane
keys C-s
failed || wait_until output_stopped || fail "Ctrl-S did not stop the terminal's output"
signal INT
failed || wait_until state_is S || fail "qarnbus did not block writing 'user break'"
signal INT
finish 130
keys C-q
end

# The display into a pipe whose reader has gone: it ends (the capture
# never does) quietly, as SIGPIPE ends a tool, the terminal as before.
begin reader-gone pipe head -m0
feed "$qarngen" "$work/endless.qarn"
finish $((128 + $(kill -l PIPE)))
failed || cmp -s "$dir/err" "$work/key.err" ||
    fail "the error stream holds more than the program's lines: '$(head -c 200 "$dir/err")'"
end

# The listing's last line has no newline of the program's own: on the
# terminal the host ends it, so that what follows (the host's line on the
# capture's end, the shell's prompt) begins a line of its own; a file keeps
# the program's bytes.
begin newline-terminal "file=$work/few.vcd" pane -m1
finish 0
if ! failed; then
    last=$(grep -a -E '^ [0-9]{6}: ' "$dir/raw" | tail -n 1 | tr -d '\r')
    screen_text=$(tmux_ capture-pane -p -S - -t "$name" 2> /dev/null)
    grep -qxF -- "$last" <<< "$screen_text" ||
        fail "the listing's last line '$last' is not a line of its own on the terminal"
    grep -A1 -xF -- "$last" <<< "$screen_text" | tail -n 1 | grep -q '^qarnbus: capture ended at ' ||
        fail "the host's line on the capture's end does not follow the listing's last line"
fi
end
# Standard output on a terminal that is not the controlling one: the
# listing ends there as the program wrote it, with no newline of the
# host's (the cursor stays on the listing's last line).
tmux_ new-session -d -s other-terminal -x 200 -y 50 \
    "tty > '$work/other.tty'; exec tail -f /dev/null"
begin newline-other-terminal "file=$work/few.vcd" other-tty -m1
wait_until nonempty "$work/other.tty" || fail "the other terminal did not start"
finish 0
if ! failed; then
    other_text=$(tmux_ capture-pane -p -S - -t other-terminal 2> /dev/null | grep -v '^$')
    last=$(grep -a -E '^ [0-9]{6}: ' <<< "$other_text" | tail -n 1)
    [ -n "$last" ] || fail "the listing is not on the other terminal: '$other_text'"
    [ "$(tail -n 1 <<< "$other_text")" = "$last" ] ||
        fail "the other terminal has more than the listing: '$(tail -n 1 <<< "$other_text")'"
    [ "$(tmux_ display -p -t other-terminal '#{cursor_x}')" = "${#last}" ] ||
        fail "the other terminal got a newline after the listing's last line"
fi
end
tmux_ kill-session -t other-terminal 2> /dev/null
begin newline-file "file=$work/few.vcd" files -m1
finish 0
if ! failed; then
    [ "$(tail -c 1 "$dir/out" | od -An -c | tr -d ' ')" != '\n' ] ||
        fail "the listing in a file ends with a newline the program did not write"
    has "reset (no pulse)" "$dir/out" || fail "the listing in the file is not complete"
fi
end

# Ctrl-Z in a job of its own (as an interactive shell runs it), then fg:
# the terminal as before while stopped, taken again after fg, and the run
# then ends on a key.
begin stop-continue "file=$work/words.vcd" job -m0
ready started
keys C-z
if ! failed; then
    if ! wait_until test -e "$dir/stopped"; then
        fail "Ctrl-Z did not stop qarnbus"
    elif ! is_as_before; then
        fail "while stopped the terminal is not as before: $(tty_now), before $(cat "$dir/before")"
    else
        touch "$dir/continue"
        wait_until is_raw || fail "after fg the terminal was not taken again"
    fi
fi
keys x
finish 0
expect_key_abort
expect_keys_consumed
end

# SIGTSTP in a process group that cannot be stopped (orphaned, as when
# qarnbus is the command of the terminal's session: the kernel drops the
# stop): the run goes on with the terminal taken, and still ends on a key.
begin stop-orphaned "file=$work/words.vcd" files -m0
ready started
if ! failed; then
    # To the whole group, as the terminal sends it.
    kill -s TSTP -- "-$(group)"
    wait_until not pending TSTP || fail "SIGTSTP stayed pending"
fi
if ! failed; then
    state_is T && fail "qarnbus stopped in an orphaned process group"
    is_raw || fail "after SIGTSTP qarnbus runs on with the terminal given back (canonical, echo): a key no longer ends the run"
fi
keys x
finish 0
expect_key_abort
expect_keys_consumed
end

# The status line of a long replay from a file, the error stream on the
# terminal and standard output elsewhere: seen while the replay runs (in
# what the pane received, whatever the screen showed when looked at),
# redrawn at most four times a second, gone once a key has ended the run, so
# that the screen holds the error stream's text alone; standard output as
# away from a terminal.  words.vcd lasts longer than any wait, at any load.
status_line='qarnbus: capture [0-9]+:[0-9]{2}:[0-9]{2} of ~?[0-9]+:[0-9]{2}:[0-9]{2}, [0-9]+%, [0-9]+(\.[0-9])?x real time'
raw_matches() { grep -aEq -- "$1" "$dir/raw" 2> /dev/null; }
# The pane's screen and what scrolled off it, without the line tmux adds
# (scrolling the screen) once the pane's shell is gone.
screen() { tmux_ capture-pane -p -S - -t "$name" 2> /dev/null | grep -v '^Pane is dead'; }
began=$(date +%s%N)
begin progress-shown "file=$work/words.vcd" stderr-pane -m0
ready on-pane
failed || wait_until raw_matches "$status_line" || fail "no status line on the terminal during the replay"
failed || screen | grep -Eq -- "^push any key to abort$" ||
    fail "the status line is not on a line of its own after the error stream's text"
# A tenth read, for the lengths checked below.
tenth_shown() { grep -aoE ', [0-9]+%' "$dir/raw" 2> /dev/null | tr -dc '0-9\n' | awk '$1 >= 10 { f = 1 } END { exit !f }'; }
failed || wait_until tenth_shown || fail "the status line never showed a tenth done"
failed || alive || fail "the replay ended before the key"
keys x
finish 0
if ! failed; then
    seconds=$((($(date +%s%N) - began) / 1000000000 + 1))
    draws=$(grep -ao 'qarnbus: capture' "$dir/raw" | wc -l)
    [ "$draws" -le $((4 * seconds + 1)) ] || fail "the line was drawn $draws times in under $seconds s"
    # Each length shown once a tenth of the file is read, estimated or not,
    # is within a tenth of the capture's: its last timestamp (qarngen writes
    # ns).  Before that the estimate rests on too little of the file.
    length=$(($(tail -n 1 "$work/words.vcd" | tr -d '#') / 1000000000))
    for shown in $(grep -aoE ' of ~?[0-9]+:[0-9]{2}:[0-9]{2}, [0-9]+%' "$dir/raw" |
        awk -F'[ ,%]+' '$(NF - 1) >= 10 { print $3 }' | grep -oE '[0-9:]{7,}'); do
        IFS=: read -r h m s <<< "$shown"
        total=$((10#$h * 3600 + 10#$m * 60 + 10#$s))
        [ $((10 * (total - length))) -le "$length" ] && [ $((10 * (length - total))) -le "$length" ] ||
            fail "the line showed a length of $shown for a capture of $length s"
    done
    [ "$(screen)" = "$(cat "$work/key.err")" ] ||
        fail "after the end the screen is not the error stream's text alone: $(screen | grep -v '^$' | tr '\n' '|')"
    # The display up to the key: the reference's first words (as many as
    # both have), then the abort line.
    shown_bytes=$(($(head -n -2 "$dir/out" | wc -c)))
    [ "$shown_bytes" -le "$(stat -c %s "$work/listing.out")" ] || shown_bytes=$(stat -c %s "$work/listing.out")
    [ "$shown_bytes" -le 40000 ] || shown_bytes=40000
    cmp -s -n "$shown_bytes" "$dir/out" "$work/listing.out" ||
        fail "standard output differs from the replay's away from a terminal"
    expect_key_abort
fi
end

# A sigrok session file: 2 h 12 min of words at 1 MHz, four seconds of them
# saved by sigrok-cli and their member repeated (tests/support/
# session_variants.py), read on four worker threads.  It tells its length
# from the start: the status line never estimates it.  Ctrl-C and SIGTERM
# stop the workers and end the run as for VCD, every output whole.
root=$(cd "$(dirname "$self")/.." && pwd)
printf '%s\n' 'timescale 1us' 'idle 10ms' sync 'repeat 680' 'word random' end |
    "$qarngen" > "$work/part.vcd"
if ! "$qarnbus" --help | grep -q 'built without libsigrok' && command -v sigrok-cli > /dev/null &&
    sigrok-cli -i "$work/part.vcd" -o "$work/part.sr" &&
    python3 "$root/tests/support/session_variants.py" "$work/part.sr" repeat-2000 "$work/long.sr"; then
    begin progress-session "file=$work/long.sr" stderr-pane -m0 --threads=4
    ready on-pane
    failed || wait_until raw_matches "$status_line" || fail "no status line on the terminal during the replay"
    failed || alive || fail "the replay ended before the key"
    keys x
    finish 0
    if ! failed; then
        grep -aq ' of 2:12:44' "$dir/raw" || fail "the status line showed not the length, 2:12:44"
        not grep -aq ' of ~' "$dir/raw" || fail "the status line estimated the length of a session file"
        expect_key_abort
    fi
    end

    begin session-break "file=$work/long.sr" listing "${listing_options[@]}" -olisting.fifo \
        --words=w.csv --vcd=w.vcd --threads=4
    ready started
    failed || sleep "0.$((RANDOM % 10))"
    began=$(date +%s%N)
    keys C-c
    failed || wait_until not alive || fail "qarnbus did not end on Ctrl-C"
    failed || ctrl_c_took "$began"
    touch "$dir/go"
    finish 3
    expect_err "user break"
    expect_whole_records
    end

    begin session-TERM "file=$work/long.sr" listing "${listing_options[@]}" -olisting.fifo \
        --words=w.csv --vcd=w.vcd --threads=4
    ready started
    failed || sleep "0.$((RANDOM % 10))"
    signal TERM
    failed || wait_until not alive || fail "qarnbus did not end on SIGTERM"
    touch "$dir/go"
    finish $((128 + $(kill -l TERM)))
    expect_whole_records
    end
else
    echo "skip progress-session, session-break, session-TERM: no libsigrok or no sigrok-cli"
fi

# No status line where it does not belong: the error stream not a terminal,
# standard output that same terminal, a capture that is not a file.  Each
# run goes on well past the line's first draw before a key ends it; what
# the terminal received must not hold the line, and an error stream in a
# file is byte for byte what it is without a terminal.
#   name                    input                   output
no_status_cases=(
    "no-status-stderr-file  file=$work/words.vcd    files"
    "no-status-same-tty     file=$work/words.vcd    pane"
    "no-status-pipe         pipe                    stderr-pane"
)
for row in "${no_status_cases[@]}"; do
    read -r case input output <<< "$row"
    begin "$case" "$input" "$output" -m0
    [ "$input" = pipe ] && feed cat "$work/words.vcd"
    if [ "$output" = files ]; then ready started; else ready on-pane; fi
    # Well past the line's first draw, half a second into the replay.
    failed || wait_until older_than 2 || fail "qarnbus did not run for 2 s"
    failed || alive || fail "the replay ended before the key"
    keys x
    finish 0
    if ! failed; then
        [ "$output" = files ] || has "push any key to abort" "$dir/raw" ||
            fail "what the terminal received was not recorded"
        not grep -aq 'qarnbus: capture' "$dir/raw" || fail "the terminal received the status line"
        [ "$output" != files ] || cmp -s "$dir/err" "$work/key.err" ||
            fail "the error stream differs from the one away from a terminal: $(head -c 200 "$dir/err")"
    fi
    end
done

# A key typed while a live run is in the background is the shell's: the
# acquisition goes on; brought to the foreground, the run ends on it.
packets() { grep -c "Received SR_DF_LOGIC packet" "$dir/err" 2> /dev/null; }
more_packets() { [ "$(packets)" -gt "$1" ]; }
if ! "$qarnbus" --help | grep -q 'built without libsigrok'; then
    pane_env=QARNBUS_SIGROK_LOG=4
    begin live-background tty background --driver=demo --config=samplerate=100k -m0
    pane_env=
    failed || wait_until test -e "$dir/backgrounded" || fail "the run did not start in the background"
    failed || wait_until has "Received SR_DF_LOGIC packet" "$dir/err" || fail "the device sends no samples"
    keys x
    if ! failed; then
        before=$(packets)
        wait_until more_packets $((before + 20)) && alive ||
            fail "'x' typed in the background ended the run"
    fi
    touch "$dir/continue"
    finish 0
    expect_key_abort
    end
fi

# Live from a device: libsigrok's demo device, acquiring until the run
# ends.  Ctrl-C and a key end the run as they end a live pipe, and after
# either the acquisition has stopped and the device is closed, as
# libsigrok's log says at its debug level.
if "$qarnbus" --help | grep -q 'built without libsigrok'; then
    echo "skip live-break, live-key: qarnbus is built without libsigrok"
else
    for how in break key; do
        pane_env=QARNBUS_SIGROK_LOG=4
        begin "live-$how" tty files --driver=demo --config=samplerate=100k -m0
        pane_env=
        ready started
        failed || wait_until has "Received SR_DF_LOGIC packet" "$dir/err" ||
            fail "the device sends no samples"
        if [ $how = break ]; then
            keys C-c
            finish 3
            expect_err "user break"
        else
            keys x
            finish 0
            expect_key_abort
            expect_keys_consumed
        fi
        if ! failed; then
            stopped=$(grep -n "demo: Stopping acquisition" "$dir/err" | head -n 1 | cut -d: -f1)
            closed=$(grep -n "device: demo: Closing device instance" "$dir/err" | tail -n 1 | cut -d: -f1)
            [ -n "$stopped" ] && [ -n "$closed" ] && [ "$stopped" -lt "$closed" ] ||
                fail "the acquisition was not stopped and the device closed (stopped at line $stopped, closed at line $closed)"
            if [ $how = break ]; then
                broke=$(grep -n "^user break" "$dir/err" | cut -d: -f1)
                [ -n "$stopped" ] && [ "$broke" -lt "$stopped" ] ||
                    fail "the acquisition stopped before the Ctrl-C (line $stopped, the break at $broke)"
            fi
        fi
        end
    done
fi

# Ctrl-Z and fg, fifty times over, on the device path, where libsigrok runs
# threads of its own: the signals are the main thread's alone, and the
# terminal is taken again after each pair and given back as it was at the
# end.
if "$qarnbus" --help | grep -q 'built without libsigrok'; then
    echo "skip stop-continue-device: qarnbus is built without libsigrok"
else
    begin stop-continue-device file=/dev/null own-group --driver=demo --config=samplerate=1m -m0
    ready started
    if ! failed; then
        # Each continue close behind its stop, as a shell's fg after a
        # Ctrl-Z can be: the handlers of the two may meet.
        for _ in $(seq 50); do
            kill -s TSTP "$(qarnbus_pid)"
            kill -s CONT "$(qarnbus_pid)"
            wait_until not pending TSTP && wait_until not pending CONT && wait_until not state_is T ||
                { fail "the stop and the continue did not take effect"; break; }
        done
        failed || wait_until is_raw || fail "after the stops the terminal was not taken again: $(tty_flags)"
    fi
    keys x
    finish 0
    expect_keys_consumed
    end
fi

# The signals of a fault (a bad address, an abort, a bus error) end the
# program at once, with the terminal given back.
# Under the sanitizers their report ends the process with status 1.
for sig in SEGV ABRT BUS; do
    begin "fault-$sig" "file=$work/words.vcd" files -m0
    ready started
    signal "$sig"
    finish $((128 + $(kill -l "$sig"))) 1
    end
done

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
