#!/usr/bin/env python3
"""Appends the reply of every `push` event of an SSE stream to a file, one JSON line each, until the
stream ends or the process is stopped.

usage: sse_watch.py URL OUTFILE
"""
import sys
import urllib.request


def main():
    url, out_path = sys.argv[1], sys.argv[2]
    event = None
    with urllib.request.urlopen(url, timeout=120) as stream, open(out_path, "a", encoding="utf-8") as out:
        for raw in stream:
            line = raw.decode("utf-8").rstrip("\r\n")
            if line.startswith("event: "):
                event = line[len("event: "):]
            elif line.startswith("data: ") and event == "push":
                out.write(line[len("data: "):] + "\n")
                out.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
