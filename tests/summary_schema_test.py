#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The --summary document against its JSON Schema, its figures against --stats.

    summary_schema_test.py QARNBUS QARNGEN

Generated captures (two transmitters, one of them drifting, a garbled
word) are run with --stats, --summary, --fail-if and --baseline; each
summary must validate against tests/summary.schema.json, and every figure
that --stats prints must be the summary's to the digits --stats shows.

Exit status: 0 when every check passes, 1 when one fails, 77 (skipped)
without python3-jsonschema or in a qarnbus built without nlohmann-json.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("summary_schema_test: python3-jsonschema not found: skipped")
    sys.exit(77)

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "summary.schema.json")

STEADY = """seed 5
jitter 2us
idle 10ms
repeat 400
  sync
  word 0x010
  word 0x1A5
  word 0x2C3
  word 0x033
  word 0x120
  word 0x25A
end
word 0x033 b2=320us
"""

DRIFTED = STEADY.replace("idle 10ms",
                         "idle 10ms\ndrift 0x33 zero 250us 296us 20s")

# A relay whose edges put glitches on the line 30 us after them, and a
# channel that does not.
RELAY = """channel relay 400ms 150ms couple 8us 30us
channel other 300ms 200ms
repeat 300
  sync
  word 0x021
  word 0x155
  word 0x2AA
  idle 1ms
end
"""

# --against's rows: "channel kind near events chance% ratio p delay [*]".
AGAINST = re.compile(r"^qarnbus: (\S+) +(\S+) +(\d+) +(\d+) +([\d.]+)%"
                     r" +\S+ +\S+(?: +[-+][\d.]+ [um]?s)?(?: (\*))?$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def run(qarnbus, capture, *options):
    return subprocess.run([qarnbus, "-m0", *options], input=capture,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# The --stats rows: "addr bit n min p0.1 median p99.9 max" and "addr bit
# median p0.1 p99.9 outside misread" (margins), by address and bit.
NUMBER = r" +([-\d.]+)"
ROW = r"(0x[0-9A-F]{2}|sync|few|unatt)"  # --stats cuts "unattributed"
HEAD = r"^qarnbus: +" + ROW + r" +([01])"
WIDTHS = re.compile(HEAD + r" +(\d+)" + NUMBER * 5 + "$")
MARGINS = re.compile(HEAD + NUMBER * 3 + r" +(\d+) +(\d+)$")
# "row words warned flagged read missed split merged".
WORDS = re.compile(r"^qarnbus: +" + ROW + r" +(\d+)" * 7 + "$")


def stats_equal_summary(stats, summary, name):
    rows = {r["row"]: r for r in summary["rows"]}
    if "unattributed" in rows:
        rows["unatt"] = rows["unattributed"]
    seen = 0
    for line in stats.splitlines():
        m = WIDTHS.match(line)
        if m:
            c = rows[m[1]]["zero" if m[2] == "0" else "one"]
            want = [c[k] for k in ("n", "min_us", "p001_us", "median_us",
                                   "p999_us", "max_us")]
            got = [float(v) for v in m.groups()[2:]]
            places = [0, 3, 1, 1, 1, 3]
            for g, w, p in zip(got, want, places):
                check(abs(g - w) <= 0.5 * 10 ** -p + 1e-9,
                      "%s: %s: --stats %s, summary %s" % (name, line, g, w))
            seen += 1
            continue
        m = MARGINS.match(line)
        if m:
            c = rows[m[1]]["zero" if m[2] == "0" else "one"]
            low = abs(float(m[4]) - c["low_margin_us"])
            high = abs(float(m[5]) - c["high_margin_us"])
            check(low <= 0.05 + 1e-9 and high <= 0.05 + 1e-9 and
                  int(m[6]) == c["outside"] and int(m[7]) == c["misread"],
                  "%s: %s: summary %s" % (name, line, c))
            seen += 1
            continue
        m = WORDS.match(line)
        if m:
            r = rows[m[1]]
            counts = [int(v) for v in m.groups()[1:]]
            want = [r["words"], r["flagged"], r["flagged_clean"]]
            check(counts[:3] == want and sum(counts[3:]) == r["spikes"],
                  "%s: %s: summary %s" % (name, line, r))
            seen += 1
    check(seen >= 15, "%s: %d rows of --stats compared" % (name, seen))


def main():
    qarnbus, qarngen = sys.argv[1], sys.argv[2]
    with open(SCHEMA) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    with tempfile.TemporaryDirectory() as work:
        captures = {}
        for name, text in (("steady", STEADY), ("drifted", DRIFTED)):
            captures[name] = subprocess.run(
                [qarngen], input=text.encode(), stdout=subprocess.PIPE,
                check=True).stdout
        first = os.path.join(work, "steady.json")
        result = run(qarnbus, captures["steady"], "--stats",
                     "--summary=" + first, "--interval=2s",
                     "--fail-if=margin<10us", "--fail-if=0x45:n>0")
        if b"needs nlohmann-json" in result.stderr:
            print("summary_schema_test: no nlohmann-json in qarnbus: skipped")
            return 77
        check(result.returncode == 0,
              "steady: exit status %d" % result.returncode)
        with open(first) as f:
            steady = json.load(f)
        jsonschema.validate(steady, schema)
        check(steady["baseline"] is None,
              "steady: a baseline without --baseline")
        check([t["held"] for t in steady["thresholds"]] == [False, False],
              "steady: thresholds %s" % steady["thresholds"])
        stats_equal_summary(result.stderr.decode(), steady, "steady")

        second = os.path.join(work, "drifted.json")
        result = run(qarnbus, captures["drifted"], "--stats",
                     "--summary=" + second, "--baseline=" + first,
                     "--interval=2s", "--fail-if=0x33:zero.median changed>5us")
        check(result.returncode == 4,
              "drifted: exit status %d" % result.returncode)
        with open(second) as f:
            drifted = json.load(f)
        jsonschema.validate(drifted, schema)
        check(drifted["baseline"]["file"] == first,
              "drifted: the baseline's file")
        check(drifted["thresholds"][0]["held"],
              "drifted: the change was not found")
        stats_equal_summary(result.stderr.decode(), drifted, "drifted")

        check(steady["against"] is None,
              "steady: --against's figures without it")

        # --against: the table of --stats is the summary's, row for row.
        relay = subprocess.run(
            [qarngen], input=RELAY.encode(), stdout=subprocess.PIPE,
            check=True).stdout
        third = os.path.join(work, "relay.json")
        result = run(qarnbus, relay, "--summary=" + third,
                     "--against=relay,other", "--against-window=20ms,10ms")
        check(result.returncode == 0,
              "relay: exit status %d" % result.returncode)
        with open(third) as f:
            against = json.load(f)
        jsonschema.validate(against, schema)
        a = against["against"]
        check(a["before_us"] == 20000 and a["after_us"] == 10000 and
              a["channels"] == ["relay", "other"],
              "relay: the window and channels %s" % a)
        table = [m.groups() for m in map(AGAINST.match,
                 result.stderr.decode().splitlines()) if m]
        check(len(table) == len(a["associations"]) and len(table) >= 2,
              "relay: %d rows in --stats, %d in the summary" %
              (len(table), len(a["associations"])))
        for row, s in zip(table, a["associations"]):
            check(row[0] == s["channel"] and row[1] == s["kind"] and
                  int(row[2]) == s["near"] and int(row[3]) == s["events"] and
                  abs(float(row[4]) - 100 * s["chance"]) <= 0.05 + 1e-9 and
                  (row[5] == "*") == s["associated"],
                  "relay: %s against %s" % (row, s))
        check(any(s["associated"] and s["channel"] == "relay" and
                  abs(s["delay_median_us"] - 30) < 1
                  for s in a["associations"]),
              "relay: no association of the relay at 30 us: %s" % a)

        # A summary on standard output, of an empty capture, is one too.
        result = subprocess.run(
            [qarnbus, "-m1", "-o" + os.devnull, "--summary=-",
             "--input=" + os.devnull],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        jsonschema.validate(json.loads(result.stdout), schema)
    if failures:
        print("summary_schema_test: %d failed" % len(failures))
        return 1
    print("summary_schema_test: every summary passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
