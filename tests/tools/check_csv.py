#!/usr/bin/env python3
"""Reads a hixutil-listen --csv recording of the demo's points with Python's
csv module and checks every row against what the demo sends: a point on a
circle across a 100 x 200 display, its sequence number counting up by one.

  check_csv.py FILE --bytes 28|20 [--plain OUT] [--records N] [--gaps]

--plain OUT: the listener's printed lines, which must match the rows one to
one. --records N: the row count. --gaps: sequence numbers may skip (UDP).
"""
import argparse
import csv
import math
import sys
import time

HEADER = ["time", "kind", "bytes"] + ["arg%d" % i for i in range(1, 8)]
WIDTH, HEIGHT = 100, 200


def lround(v):
    return math.floor(v + 0.5) if v >= 0 else math.ceil(v - 0.5)


def expected(seq, fields):
    angle = 2 * math.pi * (seq % 100) / 100.0
    x = lround(WIDTH / 2.0 + WIDTH / 3.0 * math.cos(angle))
    y = lround(HEIGHT / 2.0 + HEIGHT / 3.0 * math.sin(angle))
    want = [x, y, 0, seq, seq % 100 * 360 // 100, WIDTH, HEIGHT]
    return want[:fields]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--bytes", type=int, required=True)
    ap.add_argument("--plain")
    ap.add_argument("--records", type=int)
    ap.add_argument("--gaps", action="store_true")
    a = ap.parse_args()
    fields = a.bytes // 4
    errors = []
    with open(a.file, newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != HEADER:
        print("FAIL: header %r" % (rows[0] if rows else None))
        return 1
    rows = rows[1:]
    if not rows:
        errors.append("no rows")
    if a.records is not None and len(rows) != a.records:
        errors.append("%d rows, the listener counted %d records" % (len(rows), a.records))
    now = time.time()
    last_time, last_seq = None, None
    values = []
    for n, row in enumerate(rows, start=2):
        if len(row) != len(HEADER):
            errors.append("line %d: %d cells" % (n, len(row)))
            continue
        stamp, kind, size, args = float(row[0]), row[1], int(row[2]), row[3:]
        if kind != "point" or size != a.bytes:
            errors.append("line %d: %s of %d bytes" % (n, kind, size))
        if any(cell == "" for cell in args[:fields]) or any(cell != "" for cell in args[fields:]):
            errors.append("line %d: cells %r for a %d-byte point" % (n, args, a.bytes))
            continue
        got = [int(cell) for cell in args[:fields]]
        values.append(got)
        if got != expected(got[3], fields):
            errors.append("line %d: %r, the demo sends %r" % (n, got, expected(got[3], fields)))
        if not now - 300 < stamp <= now + 1:
            errors.append("line %d: receive time %f is not now" % (n, stamp))
        if last_time is not None and stamp < last_time:
            errors.append("line %d: receive time goes back" % n)
        if last_seq is not None and not (got[3] > last_seq if a.gaps else got[3] == last_seq + 1):
            errors.append("line %d: sequence %d after %d" % (n, got[3], last_seq))
        last_time, last_seq = stamp, got[3]
    if a.plain:
        with open(a.plain) as f:
            printed = [[int(w.split("=")[1]) for w in line.split()[1:]] for line in f]
        if printed != values:
            errors.append("rows differ from the printed lines: %r / %r" % (values[:3], printed[:3]))
    for e in errors[:10]:
        print("FAIL: " + e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
