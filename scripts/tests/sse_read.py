#!/usr/bin/env python3
"""Reads N `push` events of an SSE stream and checks each carries rows of a real reply.

usage: sse_read.py URL N [COLUMN]   (COLUMN: a column every push must have)
Exits 0 after N pushes with rows, 1 on a push without rows or a stream that ends first.
"""
import json
import sys
import urllib.request


def main():
    url, want = sys.argv[1], int(sys.argv[2])
    column = sys.argv[3] if len(sys.argv) > 3 else None
    got = 0
    event = None
    with urllib.request.urlopen(url, timeout=60) as stream:
        for raw in stream:
            line = raw.decode("utf-8").rstrip("\r\n")
            if line.startswith("event: "):
                event = line[len("event: "):]
            elif line.startswith("data: ") and event == "push":
                reply = json.loads(line[len("data: "):])
                names = [c["name"] for c in reply.get("columns", [])]
                rows = reply.get("rows", [])
                if column and column not in names:
                    print("push without column %s: %s" % (column, line[:300]), file=sys.stderr)
                    return 1
                if not rows:
                    print("push without rows: %s" % line[:300], file=sys.stderr)
                    return 1
                got += 1
                print("push %d: %d rows" % (got, len(rows)))
                if got >= want:
                    return 0
    print("stream ended after %d pushes" % got, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
