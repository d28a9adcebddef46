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
        names = lambda r: [(x.get("invest_plan_name"), x.get("invest_plan_type")) for x in r["rows"]]
        print("last push: %d rows %s\nreference: %d rows %s" % (len(last["rows"]), names(last)[:8],
              len(reference["rows"]), names(reference)[:8]), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
