#!/usr/bin/env python3
"""Whether a push of PUSHES (one reply JSON a line, from sse_watch.py) after line SKIP equals the
reply in REFERENCE, the columns that depend on when a host first saw an opportunity left out.

usage: reply_compare.py REFERENCE PUSHES SKIP   exits 0 when one does, 1 otherwise (and says how
the last push differs)
"""
import json
import sys

TIMING_COLUMNS = {"first_seen", "alive_ms"}


def normal(reply):
    rows = [{k: v for k, v in row.items() if k not in TIMING_COLUMNS} for row in reply.get("rows", [])]
    columns = [c for c in reply.get("columns", []) if c.get("name") not in TIMING_COLUMNS]
    return {"columns": columns, "rows": rows}


def main():
    reference = normal(json.load(open(sys.argv[1], encoding="utf-8")))
    skip = int(sys.argv[3])
    last = None
    with open(sys.argv[2], encoding="utf-8") as pushes:
        for number, line in enumerate(pushes):
            if number < skip or not line.strip():
                continue
            last = normal(json.loads(line))
            if last == reference:
                return 0
    if last is None:
        print("no push after line %d" % skip, file=sys.stderr)
    else:
        print("last push: %d rows, reference: %d rows" % (len(last["rows"]), len(reference["rows"])), file=sys.stderr)
        if last["columns"] != reference["columns"]:
            print("columns differ", file=sys.stderr)
        for i, (a, b) in enumerate(zip(last["rows"], reference["rows"])):
            if a != b:
                diff = {k: (a.get(k), b.get(k)) for k in set(a) | set(b) if a.get(k) != b.get(k)}
                print("first differing row %d: %s" % (i, json.dumps(diff, ensure_ascii=False)[:1500]), file=sys.stderr)
                break
    return 1


if __name__ == "__main__":
    sys.exit(main())
