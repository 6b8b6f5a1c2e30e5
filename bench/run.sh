#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Replay speed of qarnbus on long captures; see bench/README.md.
#
#   bench/run.sh [--quick] [--runs N] [--no-sigrok] [--sessions-only] [--qarnbus PATH]
#
# Builds a Release build in build-bench, makes captures with qarngen in a
# temporary directory, times qarnbus -m0 and -m1 on each, the VCD reader
# alone (the floor) and, where it is installed, sigrok-cli's timing decoder,
# and prints a table of medians.  Beside the times, the instructions each
# program executes per machine microsecond, counted with callgrind on a
# 10-second capture of the same traffic: a figure that a busy machine does
# not change.  --qarnbus times another build of qarnbus (an older one, say)
# on the same captures.  Then the same dense traffic as sigrok session
# files at 24 MHz and 1 MHz, read on 1, 2 and 4 threads, against sigrok-cli
# and the VCD; --sessions-only times those alone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
runs=3
long_runs=3
quick=0
vcd_rows=1
sigrok=1
trace_words=200000
other_qarnbus=""

while [ $# -gt 0 ]; do
    case "$1" in
    --quick) quick=1; runs=1 ;;
    --sessions-only) vcd_rows=0 ;;
    --runs) runs="$2"; long_runs="$2"; shift ;;
    --no-sigrok) sigrok=0 ;;
    --qarnbus) other_qarnbus=$(realpath "$2"); shift ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qarnbus-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== building Release in $build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQARNBUS_TESTS=OFF \
    -DQARNBUS_BENCH=ON && cmake --build "$build" -j "$(nproc)" \
    --target qarnbus qarngen qarnsamples read_capture run_child clock_capture; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi

qarnbus="${other_qarnbus:-$build/qarnbus}"
qarngen="$build/tools/qarngen"
read_capture="$build/bench/read_capture"
run_child="$build/bench/run_child"
clock_capture="$build/bench/clock_capture"

# The captures, in a timescale of 1 us: what a logic analyser at 1 MHz
# writes, and what sigrok-cli reads at a sample rate of 1 MHz.  A word with
# its gaps is about 5.85 ms.
#   dense: words back to back, after a sync;
#   idle:  a word after every 50 ms of idle line (each gap a no-pulse reset
#          on the bus).
dense_words_per_minute=10256
idle_words_per_minute=1074
make_capture() {  # NAME SECONDS
    local name=$1 seconds=$2 file="$work/$1-$2s.vcd"
    case "$name" in
    dense) printf 'timescale 1us\nidle 10ms\nsync\nrepeat %d\nword random\nend\n' \
        $((dense_words_per_minute * seconds / 60)) ;;
    idle) printf 'timescale 1us\nrepeat %d\nidle 50ms\nword random\nend\n' \
        $((idle_words_per_minute * seconds / 60)) ;;
    esac | "$qarngen" >"$file"
    echo "$file"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# time_runs N INPUT PROGRAM ARGS...: medians of wall seconds and peak RSS KiB.
time_runs() {
    local n=$1 input=$2 walls="" rss="" wall kib status
    shift 2
    for _ in $(seq "$n"); do
        read -r wall kib status < <("$run_child" "$input" /dev/null "$@")
        if [ "$status" != 0 ]; then
            echo "bench/run.sh: $* < $input exited with status $status" >&2
            exit 1
        fi
        walls+="$wall"$'\n'
        rss+="$kib"$'\n'
    done
    echo "$(printf '%s' "$walls" | median) $(printf '%s' "$rss" | median)"
}

# count_instructions INPUT PROGRAM ARGS...: instructions the whole process
# executes under callgrind, from its start to its exit.
count_instructions() {
    local input=$1 log="$work/callgrind.log" wall kib status
    shift
    read -r wall kib status < <("$run_child" "$input" /dev/null valgrind --tool=callgrind \
        --callgrind-out-file=/dev/null --log-file="$log" "$@")
    if [ "$status" != 0 ]; then
        echo "bench/run.sh: callgrind: $* < $input exited with status $status" >&2
        exit 1
    fi
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$log"
}

steal_ticks() { awk '/^cpu /{print $9 + 0}' /proc/stat 2>/dev/null || echo 0; }

have_sigrok=0
if [ "$sigrok" = 1 ] && command -v sigrok-cli >/dev/null; then
    have_sigrok=1
fi

logs=0
if "$qarnbus" -m0 --words=/dev/null --vcd=/dev/null </dev/null >/dev/null 2>&1; then
    logs=1
fi
health=0
if "$qarnbus" -m0 --stats --report=/dev/null --pulses=/dev/null </dev/null >/dev/null 2>&1; then
    health=1
fi

minutes_list="10 60"
[ "$quick" = 1 ] && minutes_list="10"

results="$work/results"
: >"$results"
load_start=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
steal_start=$(steal_ticks)
bench_start=$SECONDS

# Instructions per machine microsecond: kind|program|per us|machine ns|instructions, on captures of
# 10 seconds (callgrind runs the program about 50 times as slowly).
instructions="$work/instructions"
: >"$instructions"
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1
if [ "$have_valgrind" = 1 ] && [ "$vcd_rows" = 1 ]; then
    for kind in dense idle; do
        echo "== $kind traffic, 10 seconds: counting instructions with callgrind"
        capture=$(make_capture $kind 10)
        ns=$("$read_capture" <"$capture" | awk '{print $1}')
        programs=("qarnbus -m0" "qarnbus -m1 -b$trace_words" "VCD reader alone (floor)")
        [ "$logs" = 1 ] && programs+=("qarnbus -m0 --words --vcd")
        [ "$health" = 1 ] && programs+=("qarnbus -m0 --stats --report" "qarnbus -m0 --pulses")
        for program in "${programs[@]}"; do
            case "$program" in
            "qarnbus -m0") command=("$qarnbus" -m0) ;;
            "qarnbus -m1"*) command=("$qarnbus" -m1 "-b$trace_words") ;;
            *--words*) command=("$qarnbus" -m0 --words=/dev/null --vcd=/dev/null) ;;
            *--stats*) command=("$qarnbus" -m0 --stats --report=/dev/null) ;;
            *--pulses*) command=("$qarnbus" -m0 --pulses=/dev/null) ;;
            *) command=("$read_capture") ;;
            esac
            echo "   $program"
            count=$(count_instructions "$capture" "${command[@]}")
            per_us=$(awk -v i="$count" -v ns="$ns" 'BEGIN {printf "%.1f", i / (ns / 1000)}')
            echo "$kind|$program|$per_us|$ns|$count" >>"$instructions"
        done
        rm -f "$capture"
    done
fi

for kind in $([ "$vcd_rows" = 1 ] && echo dense idle); do
    for minutes in $minutes_list; do
        echo "== $kind traffic, $minutes minutes: making the capture"
        capture=$(make_capture $kind $((minutes * 60)))
        bytes=$(stat -c %s "$capture")
        ns=$("$read_capture" <"$capture" | awk '{print $1}')
        label="$kind $minutes min"
        n=$runs
        [ "$minutes" -ge 60 ] && n=$long_runs

        echo "   qarnbus -m0 ($n runs)"
        read -r wall kib < <(time_runs "$n" "$capture" "$qarnbus" -m0)
        echo "$label|qarnbus -m0|$ns|$bytes|$wall|$kib" >>"$results"

        echo "   qarnbus -m1 -b$trace_words ($n runs)"
        read -r wall kib < <(time_runs "$n" "$capture" "$qarnbus" -m1 "-b$trace_words")
        echo "$label|qarnbus -m1 -b$trace_words|$ns|$bytes|$wall|$kib" >>"$results"

        # The host's record of every result, --words and --vcd, to /dev/null:
        # what it costs the replay.  Left out for a build without them.
        if [ "$logs" = 1 ]; then
            echo "   qarnbus -m0 --words --vcd ($n runs)"
            read -r wall kib < <(time_runs "$n" "$capture" "$qarnbus" -m0 --words=/dev/null \
                --vcd=/dev/null)
            echo "$label|qarnbus -m0 --words --vcd|$ns|$bytes|$wall|$kib" >>"$results"
        fi

        # The bus's health: the figures and the page, and a row for every
        # pulse; the peak RSS of the 10- and 60-minute runs shows the memory
        # flat.
        if [ "$health" = 1 ]; then
            echo "   qarnbus -m0 --stats --report ($n runs)"
            read -r wall kib < <(time_runs "$n" "$capture" "$qarnbus" -m0 --stats \
                --report="$work/report.html")
            echo "$label|qarnbus -m0 --stats --report|$ns|$bytes|$wall|$kib" >>"$results"
            echo "   qarnbus -m0 --pulses ($n runs)"
            read -r wall kib < <(time_runs "$n" "$capture" "$qarnbus" -m0 --pulses=/dev/null)
            echo "$label|qarnbus -m0 --pulses|$ns|$bytes|$wall|$kib" >>"$results"
        fi

        echo "   VCD reader alone ($n runs)"
        read -r wall kib < <(time_runs "$n" "$capture" "$read_capture")
        echo "$label|VCD reader alone (floor)|$ns|$bytes|$wall|$kib" >>"$results"

        if [ "$have_sigrok" = 1 ]; then
            # The line is the capture's only variable, named 'line'.
            echo "   sigrok-cli timing decoder (1 run)"
            read -r wall kib < <(time_runs 1 /dev/null sigrok-cli -i "$capture" -I vcd \
                -P timing:data=line -A timing=time)
            echo "$label|sigrok-cli -P timing|$ns|$bytes|$wall|$kib" >>"$results"

            # The qarn-bus decoder in decoders/ on the same capture: its words.
            echo "   sigrok-cli qarnbus decoder (1 run)"
            read -r wall kib < <(time_runs 1 /dev/null env SIGROKDECODE_DIR="$root/decoders" \
                sigrok-cli -i "$capture" -I vcd -P qarnbus -A qarnbus=words)
            echo "$label|sigrok-cli -P qarnbus|$ns|$bytes|$wall|$kib" >>"$results"
        fi
        rm -f "$capture"
    done
done

# The line that changes most: a 100 MHz clock, the first 1-bit variable of
# a simulator's dump, that the machine sees high throughout.  The --vcd file
# holds every change of the line since the 13th-last bit result, here 13
# no-pulse waits (a third of a second): what that costs in memory.  Piped,
# as the capture is 1.4 GB of text.
if [ "$logs" = 1 ] && [ "$vcd_rows" = 1 ]; then
    clock_seconds=0.5
    echo "== a 100 MHz clock as the line, $clock_seconds s: qarnbus -m0 --vcd (1 run)"
    mkfifo "$work/clock.vcd"
    "$clock_capture" 5 "$clock_seconds" >"$work/clock.vcd" 2>"$work/clock.bytes" &
    read -r wall kib < <(time_runs 1 "$work/clock.vcd" "$qarnbus" -m0 --vcd=/dev/null)
    wait $!
    ns=$(awk -v s="$clock_seconds" 'BEGIN {printf "%.0f", s * 1e9}')
    echo "clock 100 MHz|qarnbus -m0 --vcd|$ns|$(cat "$work/clock.bytes")|$wall|$kib" >>"$results"
fi

# ---- Sigrok session files --------------------------------------------------

# The same dense traffic as session files, read by qarnbus's own reader on
# 1, 2 and 4 threads, against sigrok-cli reading the file alone (-O binary)
# and qarnbus on the VCD of the same traffic; at 24 MHz with eight channels
# (the bus on D5, a 5 kHz clock on D0) and at 1 MHz with one.  The 10 s
# files are saved by sigrok-cli; the longer ones are the 10 s file's members
# repeated (tests/support/session_variants.py, which copies their deflated
# bytes): the same traffic again every 10 s, as long a file as a capture of
# that length, made in a second where sigrok-cli would deflate gigabytes.
# The VCD rows replay qarngen's capture of the same length.  Peak memory:
# the 60-minute files against the 10-minute ones.
sessions="$work/sessions"
: >"$sessions"
have_libsigrok=0
"$qarnbus" --help | grep -q 'built without libsigrok' || have_libsigrok=1
if [ "$have_sigrok" = 1 ] && [ "$have_libsigrok" = 1 ]; then
    dense_traffic() {  # SECONDS TIMESCALE
        printf 'timescale %s\nidle 10ms\nsync\nrepeat %d\nword random\nend\n' "$2" \
            $((dense_words_per_minute * $1 / 60))
    }
    variants="$root/tests/support/session_variants.py"
    # session_rows LABEL SR VCD LINE_ARGS THREADS...: the rows of one file.
    session_rows() {
        local label=$1 sr=$2 vcd=$3 line=$4 ns t
        shift 4
        ns=$("$read_capture" <"$vcd" | awk '{print $1}')
        for t in "$@"; do
            echo "   qarnbus -m0 --threads=$t < .sr ($runs runs)"
            # shellcheck disable=SC2086  # line: one option or none
            read -r wall kib < <(time_runs "$runs" "$sr" "$qarnbus" $line -m0 "--threads=$t")
            echo "$label|qarnbus < .sr, $t thread$([ "$t" = 1 ] || echo s)|$ns|$wall|$kib" >>"$sessions"
        done
        echo "   qarnbus -m0 < the traffic's VCD ($runs runs)"
        read -r wall kib < <(time_runs "$runs" "$vcd" "$qarnbus" -m0)
        echo "$label|qarnbus < VCD|$ns|$wall|$kib" >>"$sessions"
    }
    cli_row() {  # LABEL SR NS
        echo "   sigrok-cli -O binary (1 run)"
        read -r wall kib < <(time_runs 1 /dev/null sigrok-cli -i "$2" -O binary)
        echo "$1|sigrok-cli -O binary|$3|$wall|$kib" >>"$sessions"
    }

    echo "== session files: dense traffic at 24 MHz, eight channels"
    dense_traffic 10 1ns | "$qarngen" >"$work/dense-10.vcd"
    "$build/tools/qarnsamples" -r 24000000 -c 8 -l 5 -k 5000 <"$work/dense-10.vcd" >"$work/samples.bin"
    sigrok-cli -I binary:numchannels=8:samplerate=24000000 -i "$work/samples.bin" \
        -C 0=D0,1=D1,2=D2,3=D3,4=D4,5=D5,6=D6,7=D7 -o "$work/24-10.sr"
    rm -f "$work/samples.bin"
    session_rows "24 MHz 10 s" "$work/24-10.sr" "$work/dense-10.vcd" --line=D5 1 2 4
    ns=$("$read_capture" <"$work/dense-10.vcd" | awk '{print $1}')
    cli_row "24 MHz 10 s" "$work/24-10.sr" "$ns"
    echo "   sigrok-cli -O vcd | qarnbus (1 run)"
    read -r wall kib < <(time_runs 1 /dev/null bash -c "sigrok-cli -i '$work/24-10.sr' -O vcd | '$qarnbus' --line=D5 -m0")
    echo "24 MHz 10 s|sigrok-cli -O vcd, piped|$ns|$wall|$kib" >>"$sessions"
    for minutes in 10 $([ "$quick" = 1 ] || echo 60); do
        echo "== session files: dense traffic, $minutes minutes at 24 MHz"
        python3 "$variants" "$work/24-10.sr" "repeat-$((minutes * 6))" "$work/24-long.sr"
        dense_traffic $((minutes * 60)) 1ns | "$qarngen" >"$work/dense-long.vcd"
        if [ "$minutes" = 10 ]; then
            session_rows "24 MHz $minutes min" "$work/24-long.sr" "$work/dense-long.vcd" --line=D5 1 2 4
            cli_row "24 MHz $minutes min" "$work/24-long.sr" \
                "$("$read_capture" <"$work/dense-long.vcd" | awk '{print $1}')"
        else
            session_rows "24 MHz $minutes min" "$work/24-long.sr" "$work/dense-long.vcd" --line=D5 4
        fi
        rm -f "$work/24-long.sr" "$work/dense-long.vcd"
    done
    rm -f "$work/24-10.sr" "$work/dense-10.vcd"

    echo "== session files: dense traffic at 1 MHz, one channel"
    dense_traffic 10 1us | "$qarngen" >"$work/dense-10.vcd"
    sigrok-cli -i "$work/dense-10.vcd" -o "$work/1-10.sr"
    session_rows "1 MHz 10 s" "$work/1-10.sr" "$work/dense-10.vcd" "" 1 4
    for minutes in 10 $([ "$quick" = 1 ] || echo 60); do
        echo "== session files: dense traffic, $minutes minutes at 1 MHz"
        python3 "$variants" "$work/1-10.sr" "repeat-$((minutes * 6))" "$work/1-long.sr"
        dense_traffic $((minutes * 60)) 1us | "$qarngen" >"$work/dense-long.vcd"
        session_rows "1 MHz $minutes min" "$work/1-long.sr" "$work/dense-long.vcd" "" 1 4
        rm -f "$work/1-long.sr" "$work/dense-long.vcd"
    done
    rm -f "$work/1-10.sr" "$work/dense-10.vcd"
fi

steal=$(($(steal_ticks) - steal_start))
elapsed=$((SECONDS - bench_start))

echo
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "Replay speed: machine seconds (the capture's length) per wall second; medians of"
echo "$runs run(s) each (sigrok-cli: 1 run).  $(nproc) cores, $(uname -m);"
echo "$("$compiler" --version | head -n 1), Release (-O3).  qarnbus: $qarnbus"
echo
awk -F'|' '
    BEGIN {
        printf "%-13s %-30s %9s %8s %9s %8s %9s %9s\n", "capture", "program", "machine s",
               "wall s", "speed x", "MB/s", "peak RSS", "instr/us"
    }
    FILENAME != ARGV[ARGC - 1] {
        per_us[$1 "|" $2] = $3; counted_ns[$1] = $4; counted[$1 "|" $2] = $5
        next
    }
    {
        machine = $3 / 1e9; wall = $5 < 0.001 ? 0.001 : $5
        kind = $1; sub(/ .*/, "", kind)
        ir = (kind "|" $2) in per_us ? per_us[kind "|" $2] : "-"
        printf "%-13s %-30s %9.1f %8.3f %9.0f %8.1f %6.1f MiB %9s\n", $1, $2, machine, $5,
               machine / wall, $4 / 1e6 / wall, $6 / 1024, ir
        if ($2 == "qarnbus -m0") m0[$1] = wall
        if ($2 == "sigrok-cli -P timing") sig[$1] = wall
        if ($2 == "sigrok-cli -P qarnbus") pd[$1] = wall
        if ($2 == "qarnbus -m0 --words --vcd") logged[$1] = wall
        rss[$1 "|" $2] = $6
        label[$1] = 1
    }
    END {
        for (k in counted_ns) {
            printf "\ninstr/us: instructions per machine microsecond (one port access) of the whole\n"
            printf "process, counted with callgrind on a %.1f-second capture of the same traffic.\n",
                   counted_ns[k] / 1e9
            break
        }
        n = 0
        for (l in sig) {
            if (!n++) print "\nqarnbus -m0 against sigrok-cli on the same capture:"
            printf "  %-13s qarnbus -m0 %.3f s, sigrok-cli %.3f s: %.0f times as fast\n", l,
                   m0[l], sig[l], sig[l] / m0[l]
        }
        n = 0
        for (l in pd) {
            if (!n++) print "\nThe qarnbus decoder against the timing decoder, both in sigrok-cli:"
            printf "  %-13s -P qarnbus %.3f s, -P timing %.3f s: %.2f times as fast\n", l,
                   pd[l], sig[l], sig[l] / pd[l]
        }
        n = 0
        for (l in logged) {
            if (!n++) print "\nqarnbus -m0 with --words and --vcd, against without them:"
            printf "  %-13s %.3f s against %.3f s: %.0f %% of the speed\n", l, logged[l], m0[l],
                   100 * m0[l] / logged[l]
        }
        n = 0
        for (key in per_us) {
            split(key, part, "|")
            if (part[2] !~ /--/ || !((part[1] "|qarnbus -m0") in per_us)) continue
            if (!n++) print "\nqarnbus -m0 with the host'"'"'s outputs, by instructions (10-second captures):"
            base = counted[part[1] "|qarnbus -m0"]
            printf "  %-6s %-28s %6.1f M against %6.1f M: %.1f %% of the speed\n", part[1],
                   part[2], counted[key] / 1e6, base / 1e6, 100 * base / counted[key]
        }
        n = 0
        for (key in rss) {
            split(key, part, "|")
            if (part[1] !~ / 10 min$/ || part[2] !~ /^qarnbus/) continue
            long = part[1]; sub(/ 10 min$/, " 60 min", long)
            if (!((long "|" part[2]) in rss)) continue
            if (!n++) print "\nPeak RSS, 60-minute capture against 10-minute capture:"
            diff = (rss[long "|" part[2]] - rss[key]) / 1024
            printf "  %-6s %-30s %6.1f MiB -> %6.1f MiB: %+.2f MiB\n", substr(part[1], 1, 5),
                   part[2], rss[key] / 1024, rss[long "|" part[2]] / 1024, diff
        }
    }' "$instructions" "$results"
[ "$have_valgrind" = 1 ] || echo "(instr/us: valgrind is not installed)"
if [ -s "$sessions" ]; then
    echo
    echo "Sigrok session files (.sr) of the dense traffic, by qarnbus's own reader:"
    awk -F'|' '
        BEGIN {
            printf "%-14s %-29s %9s %8s %9s %9s\n", "capture", "program", "machine s", "wall s",
                   "speed x", "peak RSS"
        }
        {
            wall = $4 < 0.001 ? 0.001 : $4
            printf "%-14s %-29s %9.1f %8.3f %9.1f %6.1f MiB\n", $1, $2, $3 / 1e9, $4,
                   $3 / 1e9 / wall, $5 / 1024
            time[$1 "|" $2] = wall
            rss[$1 "|" $2] = $5
        }
        END {
            k = "24 MHz 10 min"
            cli = time[k "|sigrok-cli -O binary"]
            if (cli) {
                printf "\n  24 MHz, 10 min: %.1f times as fast as sigrok-cli -O binary on 4 threads (goal: 20),\n",
                       cli / time[k "|qarnbus < .sr, 4 threads"]
                printf "  %.1f times on 1 thread (goal: 10)\n", cli / time[k "|qarnbus < .sr, 1 thread"]
            }
            k = "1 MHz 10 min"
            if ((k "|qarnbus < VCD") in time)
                printf "  1 MHz, 10 min: %.2f times the time of the same traffic as VCD, 4 threads (goal: 1.3 or less)\n",
                       time[k "|qarnbus < .sr, 4 threads"] / time[k "|qarnbus < VCD"]
            for (rate = 0; rate < 2; rate++) {
                r = rate ? "1 MHz" : "24 MHz"
                if (((r " 60 min|qarnbus < .sr, 4 threads") in rss))
                    printf "  %s peak RSS, 60 min against 10 min, 4 threads: %+.2f MiB (goal: under 1)\n", r,
                           (rss[r " 60 min|qarnbus < .sr, 4 threads"] - rss[r " 10 min|qarnbus < .sr, 4 threads"]) / 1024
            }
            printf "  a plain VCD replay (1 MHz, 10 min) peaks at %.1f MiB (goal: near 3.3)\n",
                   rss["1 MHz 10 min|qarnbus < VCD"] / 1024
        }' "$sessions"
fi
echo
echo "The benchmark took $elapsed s.  Load average before it: $load_start; after:" \
    "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?").  CPU time the host took" \
    "from this machine meanwhile (steal, all cores): $((steal / 100)) s."
