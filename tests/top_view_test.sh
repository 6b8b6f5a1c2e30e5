#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The live view (--top) in a real terminal: a paced replay of two
# transmitters watched as it goes, the view's keys, a resize, the hold at the
# capture's end and what the terminal shows after it; standard output into a
# file byte for byte that of a run without the view; a key, Ctrl-C, SIGTERM
# and a source that dies; the demo device live; and the refusal without a
# terminal.  After each run the terminal must be as it was.
#
#   top_view_test.sh QARNBUS QARNGEN
#
# Each case runs in a tmux pane of a server of its own.  In the pane this
# script runs again (--pane): it records the terminal settings, runs
# qarnbus, records its exit status and the settings again, and stays, so
# that the screen after the run can be read.  Screens are read with
# capture-pane; the driver waits for what it expects to show.
#
# Exit status: 0 when every case passes, 1 when one fails, 77 (skipped)
# without tmux or without the view (a build without ncurses).

set -u

# ---- In the pane -----------------------------------------------------------

# pane DRIVER QARNBUS DIR INPUT OUTPUT OPTION...
#   DRIVER  the driver's pid: once the run is over the pane stays, for its
#           screen to be read, while the driver lives
#   INPUT   file=PATH, or pipe: the fifo capture.fifo, which the driver feeds
#   OUTPUT  pane: both streams on the terminal; out: standard output into
#           the file out, errors on the terminal
pane()
{
    local driver=$1 qarnbus=$2 dir=$3 input=$4 output=$5 status
    shift 5
    cd "$dir" || exit 1
    tty > terminal
    stty -g > before
    trap ': ' INT
    [ "$input" = pipe ] && mkfifo capture.fifo
    (
        echo "$BASHPID" > qarnbus.pid
        case $input in
        file=*) exec < "${input#file=}" ;;
        pipe) exec < capture.fifo ;;
        esac
        [ "$output" = out ] && exec > out
        exec "$qarnbus" "$@"
    )
    status=$?
    trap '' INT
    stty -g > after
    echo "$status" > status
    touch ended
    while kill -0 "$driver" 2> /dev/null; do sleep 0.5; done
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
work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus-top.XXXXXX")
unset TMUX
failures=0
passed=0

tmux_() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }
cleanup()
{
    tmux_ kill-server 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Without a terminal the view is refused before the run, with its hint.
# A build without ncurses refuses it anywhere and says what to install:
# nothing more can be tested then.
refusal=$(setsid "$qarnbus" -m0 --top < /dev/null 2>&1 > /dev/null)
status=$?
if [[ $refusal == *"needs ncurses"* ]]; then
    if [ "$status" -eq 255 ] &&
        [ "$refusal" = "qarnbus: --top needs ncurses: install libncurses-dev and rebuild" ]; then
        echo "ok: a build without ncurses refuses --top"
        echo "top_view_test: 1 passed, 0 failed"
        exit 0
    fi
    echo "FAIL: a build without ncurses: status $status, '$refusal'"
    echo "top_view_test: 0 passed, 1 failed"
    exit 1
fi
if [ "$status" -eq 255 ] &&
    [ "$refusal" = "qarnbus: --top needs a terminal: --stats or --summary=FILE give the figures" ]; then
    echo "ok: without a terminal"
    passed=1
else
    # A program that refuses --top for another reason: nothing to watch.
    echo "FAIL: without a terminal: status $status, '$refusal'"
    echo "top_view_test: 0 passed, 1 failed"
    exit 1
fi

# Two transmitters: 0x21 on time, 0x42 with a clock whose zeros drift from
# 280 to 304 us, past the bound of 301 us.
cat > "$work/drift.qarn" << 'EOF'
timescale 1us
idle 1ms
sync
drift 0x42 zero 280us 304us 20s
jitter 3us
repeat 1000
word 0x021
word 0x1C3
word 0x042
word 0x1A5
word 0x25A
end
EOF
"$qarngen" "$work/drift.qarn" > "$work/drift.vcd"

limit=60
# A wait while the run goes on gives up once it has ended.
wait_until()
{
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        [ -n "${running-}" ] && [ -e "$running/ended" ] && ! "$@" && return 1
        sleep 0.05
    done
}

screen() { tmux_ capture-pane -p -t "$name" 2> /dev/null; }
# The whole pane, scrollback included, with wrapped lines joined.
scrollback() { tmux_ capture-pane -p -J -S - -t "$name" 2> /dev/null; }
shows() { screen | grep -qF -- "$1"; }
showed() { scrollback | grep -qF -- "$1"; }
on_alternate_screen() { [ "$(tmux_ display -p -t "$name" '#{alternate_on}')" = 1 ]; }
not() { ! "$@"; }
alive() { kill -0 "$(cat "$dir/qarnbus.pid" 2> /dev/null)" 2> /dev/null; }
# The capture time the view's header shows, in tenths of a second.
capture_tenths() { screen | head -1 | sed -n 's/.*capture \([0-9]*\):\([0-9]*\):\([0-9]*\)\.\([0-9]\).*/\1 \2 \3 \4/p' | awk '{ print (($1 * 60 + $2) * 60 + $3) * 10 + $4 }'; }
moved_past() { local t; t=$(capture_tenths); [ -n "$t" ] && [ "$t" -gt "$1" ]; }
# The figure after `label` in the header's second line.
header_figure() { screen | sed -n '2p' | sed -n "s/.*$1 \([0-9]*\).*/\1/p"; }
# An address's row: its first line (bit 0) and its verdict (the second's
# first word); the worst margin of bit 0 in the last second.
verdict_of() { screen | grep -A1 "^$1 " | sed -n '2p' | awk '{ print $1 }'; }
zero_worst() { screen | grep "^$1 " | awk -F'|' '{ print $2 }' | awk '{ print $4 }'; }
verdict_is() { [ "$(verdict_of "$1")" = "$2" ]; }
margin_shown() { [[ $(zero_worst "$1") =~ ^-?[0-9] ]]; }
margin_below() { margin_shown "$1" && below "$(zero_worst "$1")" "$2"; }
# True when the first margin is the smaller.
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

fail() { problems+=("$1"); }
failed() { [ ${#problems[@]} -gt 0 ]; }

# begin NAME COLUMNS ROWS INPUT OUTPUT OPTION...
begin()
{
    name=$1
    local columns=$2 rows=$3
    shift 3
    dir=$work/$name
    problems=()
    mkdir "$dir"
    running=$dir
    if ! tmux_ new-session -d -s "$name" -x "$columns" -y "$rows" \
        bash "$self" --pane "$$" "$qarnbus" "$dir" "$@"; then
        fail "tmux could not start a pane"
    elif ! wait_until test -s "$dir/before"; then
        fail "the shell in the pane did not start"
    fi
}

expect() { failed || "${@:2}" || fail "$1"; }
keys() { failed || tmux_ send-keys -t "$name" "$@"; }

# finish STATUS: the run's end, its exit status, the terminal as before,
# the normal screen back.
finish()
{
    running=
    failed && return
    if ! wait_until test -e "$dir/ended"; then
        fail "qarnbus did not end"
        return
    fi
    local status
    status=$(cat "$dir/status")
    [ "$status" = "$1" ] || fail "exit status $status, expected $1"
    cmp -s "$dir/before" "$dir/after" ||
        fail "the terminal was left changed: before $(cat "$dir/before"), after $(cat "$dir/after")"
    on_alternate_screen && fail "the view's screen was not left"
}

report()
{
    if failed; then
        echo "FAIL: $name"
        printf '  %s\n' "${problems[@]}"
        echo "  the screen:"
        screen | sed 's/^/  | /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
        passed=$((passed + 1))
    fi
    tmux_ kill-session -t "$name" 2> /dev/null
}

# ---- A paced replay, watched -------------------------------------------------

begin watched 80 24 "file=$work/drift.vcd" pane -m0 --top --pace=3 --stats
expect "the view did not come up" wait_until shows "qarnbus --top  standard input"
expect "the view is not on the alternate screen" on_alternate_screen
expect "no address rows" wait_until shows "0x42"
expect "the display's lines are not in the pane" wait_until shows " 021 1C3 "
# The drifting transmitter: healthy at first, its margin shrinking, then
# past its bound; the other stays as it was.
expect "0x42 is not OK at first" wait_until verdict_is 0x42 OK
expect "no margin of the last second for 0x42" wait_until margin_shown 0x42
early=$(zero_worst 0x42)
screen > "$dir/screen-early"
expect "0x42's verdict does not turn FAILING as it drifts" wait_until verdict_is 0x42 FAILING
expect "0x42's last second does not go past the bound" wait_until margin_below 0x42 0
late=$(zero_worst 0x42)
screen > "$dir/screen-late"
expect "0x42's margin does not shrink ($early, then $late)" below "$late" "$early"
expect "0x21 is not OK" verdict_is 0x21 OK
first=$(capture_tenths)
expect "the capture time does not move" wait_until moved_past "$first"
screen > "$dir/screen-running"

keys f
expect "'f' does not freeze the view" wait_until shows "FROZEN"
frozen=$(screen)
sleep 0.6
expect "a frozen view still moves" test "$(screen)" = "$frozen"
keys f
expect "a second 'f' leaves the view frozen" wait_until not shows "FROZEN"
keys s
expect "'s' does not sort by margin" wait_until shows "by margin"
keys s
expect "a second 's' does not sort by address" wait_until shows "by address"
expect "the view's keys ended the run" alive

tmux_ resize-window -t "$name" -x 120 -y 40
tall() { [ "$(screen | wc -l)" -eq 40 ] && screen | sed -n '40p' | grep -qF "s sort"; }
wide() { [ "$(screen | head -1 | sed 's/ *$//' | wc -c)" -gt 110 ]; }
expect "the view does not follow a resize to 120x40" wait_until tall
expect "the header does not use the width" wait_until wide
screen > "$dir/screen-resized"

expect "the view does not hold at the capture's end" wait_until shows "ENDED"
expect "the view does not hold at the capture's end" alive
words=$(header_figure words)
flagged=$(screen | sed -n '2p' | sed -n 's/.*(\([0-9]*\) flagged).*/\1/p')
losses=$(header_figure "sync losses")
resets=$(header_figure resets)
screen > "$dir/screen-ended"
keys x
finish 0
expect "the view's counts are not --stats's" showed "qarnbus: syncs lost: $losses"
stats_resets=$(scrollback | sed -n 's/^qarnbus: resets: \([0-9]*\) no pulse, \([0-9]*\) long pulse$/\1 \2/p')
expect "the view's resets $resets are not --stats's ($stats_resets)" \
    test "$resets" = "$(echo "$stats_resets" | awk '{ print $1 + $2 }')"
expect "the view's words $words ($flagged flagged) are not the end's" showed " $words words ($flagged flagged)"
expect "after the view the display is not on the terminal" showed " 021 1C3 042 1A5 25A"
expect "after the view the error stream's lines are not on the terminal" showed "push any key to abort"
expect "the end's summary is not after the view" showed "qarnbus: capture ended at 0:00:28.992: "
expect "the view's word count $words is not the summary's" showed ": $words words ("
expect "--stats is not after the view" showed "qarnbus: bus health, "
report

# ---- Standard output into a file -------------------------------------------------

"$qarnbus" -m0 --stats < "$work/drift.vcd" > "$work/reference.out" 2> "$work/reference.err"
begin into-file 80 24 "file=$work/drift.vcd" out -m0 --top --pace=20 --stats
# A capture file with the display elsewhere would have the status line on
# the terminal: the view shows the capture's time instead, and nothing is
# drawn over it.
status_line_drawn=
until failed || shows "ENDED" || [ -e "$dir/ended" ]; do
    shows "qarnbus: capture " && status_line_drawn=yes
    sleep 0.1
done
expect "the status line of the replay is drawn over the view" test -z "$status_line_drawn"
expect "the view did not hold at the capture's end" wait_until shows "ENDED"
keys q
finish 0
expect "standard output into a file is not that of a run without --top" \
    cmp -s "$dir/out" "$work/reference.out"
while IFS= read -r line; do
    expect "the error stream's line '$line' is not on the terminal after the view" showed "$line"
done < "$work/reference.err"
report

# ---- The terminal after the view: as after a run without it ----------------------

# Both streams on the terminal: after the view, the terminal holds what it
# holds after a run without --top, line for line.
begin without-view 80 24 "file=$work/drift.vcd" pane -m0 --stats
finish 0
scrollback | sed 's/ *$//' > "$work/without-view.screen"
report
begin after-view 80 24 "file=$work/drift.vcd" pane -m0 --stats --top --pace=20
expect "the view did not hold at the capture's end" wait_until shows "ENDED"
keys Enter
finish 0
scrollback | sed 's/ *$//' > "$work/after-view.screen"
expect "after the view the terminal does not show what a run without it shows: $(diff "$work/without-view.screen" "$work/after-view.screen" | head -3)" \
    cmp -s "$work/without-view.screen" "$work/after-view.screen"
report

# ---- A key ends a recording: its listing -------------------------------------------

begin key-listing 80 24 "file=$work/drift.vcd" pane -m1 -b64 --top --pace=1
expect "the view did not come up" wait_until shows "0x42"
keys x
finish 0
expect "the listing is not on the terminal after the view" showed "          add  cmd  dat..."
expect "the listing's rows are not on the terminal after the view" showed ": 0x21 0xC3"
report

# ---- An output of the host on the terminal: it would be drawn over ------------------

begin output-on-terminal 80 24 "file=$work/drift.vcd" pane -m1 -otrace.txt --words=- --top
finish 1
expect "--top with --words=- on the terminal is not refused with its reason" \
    showed "qarnbus: --top and --words=- both on the terminal: give --words a file or a pipe"
report

# ---- Ctrl-C, SIGTERM -----------------------------------------------------------------

begin ctrl-c 80 24 "file=$work/drift.vcd" pane -m0 --top --pace=1
expect "the view did not come up" wait_until shows "0x42"
keys C-c
finish 3
expect "'user break' is not on the terminal after the view" showed "user break"
expect "the display is not on the terminal after a break" showed " 021 1C3 "
report

begin sigterm 80 24 "file=$work/drift.vcd" out -m0 --top --pace=1
expect "the view did not come up" wait_until shows "0x42"
failed || kill -TERM "$(cat "$dir/qarnbus.pid")"
finish 143
report

# A crash: the terminal given back and the view's screen left, then the
# crash as it would have been, its status that of the same crash without
# the view (a sanitizer's handler takes it in a sanitized build).
mkfifo "$work/idle.fifo"
exec 9<> "$work/idle.fifo"
"$qarnbus" -m0 < "$work/idle.fifo" > /dev/null 2>&1 &
crashed=$!
asleep() { [ "$(awk '{ print $3 }' "/proc/$crashed/stat" 2> /dev/null)" = S ]; }
wait_until asleep
kill -SEGV "$crashed"
wait "$crashed" 2> /dev/null
crash_status=$?
exec 9>&-
begin crash 80 24 "file=$work/drift.vcd" out -m0 --top --pace=1
expect "the view did not come up" wait_until shows "0x42"
failed || kill -SEGV "$(cat "$dir/qarnbus.pid")"
finish "$crash_status"
report

# ---- A source that dies -----------------------------------------------------------

begin source-dies 80 24 pipe out -m0 --top --pace=1
if ! failed && wait_until test -p "$dir/capture.fifo"; then
    "$qarngen" "$work/drift.qarn" > "$dir/capture.fifo" &
    feeder=$!
    expect "the view did not come up" wait_until shows "0x42"
    kill -KILL "$feeder" 2> /dev/null
    wait "$feeder" 2> /dev/null
    expect "the view does not hold at the end of a source that died" wait_until shows "ENDED"
    keys Enter
    # Cut inside a line: a malformed capture, said after the view.
    finish 2
    expect "the capture's fault is not on the terminal after the view" showed "cut off?"
fi
report

# ---- The demo device, live ---------------------------------------------------------

if "$qarnbus" --help | grep -q "built without libsigrok"; then
    echo "skipped: the demo device (built without libsigrok)"
else
    begin demo 80 24 "file=/dev/null" out -m0 --top --driver=demo \
        --config=samplerate=1m:limit_samples=2000000
    expect "the view of the demo device does not come up" wait_until shows "--driver=demo"
    expect "the demo device is not shown live" shows "live"
    expect "the view does not hold at the device's limit" wait_until shows "ENDED"
    keys Space
    finish 0
    report
fi

echo "top_view_test: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
