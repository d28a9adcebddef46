#!/usr/bin/env python3
"""Hostile HTTP clients against a running `arbi-host serve`: usage http_attack.py BASE_URL SERVER_PID CASE.

Each case prints what it measured and exits non-zero with the reason when the server misbehaves."""
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

base = urllib.parse.urlsplit(sys.argv[1])
HOST, PORT = base.hostname, base.port
PID = int(sys.argv[2])
# Sanitizer builds keep shadow memory: their RSS figures are printed but not judged.
JUDGE_RSS = os.environ.get("HTTP_ATTACK_NO_RSS", "") == ""


def fail(why):
    print("http_attack: FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def rss_kb():
    with open("/proc/%d/status" % PID) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect():
    s = socket.create_connection((HOST, PORT), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_all(s, quiet=3.0, until=None, count=1):
    """What the server sends until it closes, goes quiet for `quiet` s, or `until` shows `count` times."""
    s.settimeout(quiet)
    out = b""
    try:
        while until is None or out.count(until) < count:
            d = s.recv(65536)
            if not d:
                return out, True
            out += d
    except socket.timeout:
        return out, False
    except ConnectionResetError:
        return out, True
    return out, False


leftover = {}


def read_answer(s):
    """One whole answer with a Content-Length body: (status, body). Bytes of the next answer are kept."""
    buf = leftover.pop(s.fileno(), b"")
    while b"\r\n\r\n" not in buf:
        d = s.recv(65536)
        if not d:
            fail("connection closed before an answer")
        buf += d
    head, body = buf.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        d = s.recv(65536)
        if not d:
            fail("connection closed inside an answer")
        body += d
    if len(body) > length:
        leftover[s.fileno()] = body[length:]
    return int(head.split(b" ")[1]), body[:length]


def get(path, timeout=10):
    s = connect()
    s.settimeout(timeout)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    status, body = read_answer(s)
    s.close()
    return status, body


def case_header_flood():
    """Row 2: a connection sending endless small headers; four at once."""
    before = rss_kb()
    sent = [0] * 4
    answers = [b""] * 4

    def flood(i):
        s = connect()
        try:
            s.sendall(b"GET /api/functions HTTP/1.1\r\nHost: x\r\n")
            line = b"X-Flood: " + b"a" * 50 + b"\r\n"
            chunk = line * 1000
            while sent[i] < 200 * 1024 * 1024:
                s.sendall(chunk)
                sent[i] += len(chunk)
        except OSError:
            pass
        try:
            answers[i], _ = read_all(s, quiet=1.0)
        except OSError:
            pass
        s.close()

    threads = [threading.Thread(target=flood, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = rss_kb()
    print("header flood: %s bytes sent before the server closed; RSS %d -> %d kB" % (sent, before, after))
    if max(sent) >= 200 * 1024 * 1024:
        fail("the server read 200 MB of headers without closing")
    if JUDGE_RSS and after - before > 20 * 1024:
        fail("RSS grew by %d kB under the header flood" % (after - before))
    if get("/healthz")[0] not in (200, 503):
        fail("healthz after the flood")


def case_slow_clients():
    """Row 3: 45 connections sending one byte every 2 s; other requests go on."""
    slow = []
    for _ in range(45):
        s = connect()
        s.sendall(b"G")
        slow.append(s)
    stop = threading.Event()

    def drip():
        while not stop.is_set():
            for s in slow:
                try:
                    s.sendall(b"E")
                except OSError:
                    pass
            stop.wait(2.0)

    t = threading.Thread(target=drip)
    t.start()
    worst = 0.0
    for _ in range(20):
        started = time.time()
        status, _ = get("/api/functions", timeout=5)
        worst = max(worst, time.time() - started)
        if status != 200:
            stop.set()
            fail("functions answered %d beside slow clients" % status)
        time.sleep(0.1)
    closed = 0
    time.sleep(9)  # past the header time-out
    for s in slow:
        data, gone = read_all(s, quiet=0.2)
        closed += 1 if gone else 0
    stop.set()
    t.join()
    print("slow clients: worst other request %.1f ms; %d of 45 slow heads cut off after the time-out" %
          (worst * 1000, closed))
    if worst > 2.0:
        fail("a request waited %.1f s behind slow clients" % worst)
    if closed < 45:
        fail("only %d of 45 slow heads were cut off" % closed)


def case_framing():
    """Row 13: ambiguous or invalid framing is 400 and the connection ends; nothing smuggled runs."""
    heads = [b"Content-Length: abc\r\n",
             b"Content-Length: 2\r\nContent-Length: 2\r\n",
             b"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n",
             b"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n"]
    for head in heads:
        s = connect()
        s.sendall(b"POST /api/call/2805 HTTP/1.1\r\nHost: x\r\n" + head +
                  b"\r\n{}GET /api/functions HTTP/1.1\r\nHost: x\r\n\r\n")
        data, gone = read_all(s)
        s.close()
        if not data.startswith(b"HTTP/1.1 400 "):
            fail("framing %r answered %r" % (head, data[:80]))
        if data.count(b"HTTP/1.1 ") != 1 or b"function_no" in data:
            fail("framing %r: a second request was answered" % head)
        if not gone:
            fail("framing %r: the connection stayed open" % head)
    print("framing: %d ambiguous heads refused with 400, connection closed" % len(heads))


def case_keepalive():
    """Row 16: calls on one kept-alive connection are answered without a delayed second send."""
    s = connect()
    calls = 50
    started = time.time()
    for _ in range(calls):
        s.sendall(b"GET /api/functions HTTP/1.1\r\nHost: x\r\n\r\n")
        status, body = read_answer(s)
        if status != 200 or b"function_no" not in body:
            fail("keep-alive call answered %d" % status)
    per_call = (time.time() - started) * 1000 / calls
    s.close()
    print("keep-alive: %.2f ms per call over %d calls on one connection" % (per_call, calls))
    if per_call > 20:
        fail("%.1f ms per kept-alive call (a delayed ACK between head and body?)" % per_call)


def case_pipelining():
    """Row 17: three requests in one packet get three answers, in order, and the connection stays."""
    s = connect()
    s.sendall(b"GET /api/functions HTTP/1.1\r\nHost: x\r\n\r\n"
              b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
              b"GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n")
    answers = [read_answer(s) for _ in range(3)]
    statuses = [a[0] for a in answers]
    if statuses[0] != 200 or b"function_no" not in answers[0][1] or b"status" not in answers[1][1] or statuses[2] != 404:
        fail("pipelined answers out of order or missing: %s" % statuses)
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    read_answer(s)
    s.close()
    print("pipelining: three answers in order (%s), connection kept" % statuses)


def case_fields():
    """Row 20 (HTTP side): a NUL in a field name or value, and 7.5 for a typed int field, are refused."""
    checks = [
        ("/api/subscribe/2803?oper%00ator_no=7&price_type=1", 400),
        ("/api/subscribe/2803?operator_no=7%00x&price_type=1", 400),
        ("/api/subscribe/2803?operator_no:I=7.5&price_type=1", 400),
    ]
    for path, want in checks:
        status, body = get(path)
        if status != want:
            fail("%s answered %d, not %d" % (path, status, want))
    for body in [b'{"oper\\u0000ator_no":7,"risk_type":1}', b'{"operator_no:I":7.5,"risk_type":1}']:
        s = connect()
        s.sendall(b"POST /api/call/2805 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                  str(len(body)).encode() + b"\r\n\r\n" + body)
        status, answer = read_answer(s)
        s.close()
        if status != 400:
            fail("%r answered %d" % (body, status))
    print("fields: NUL in names and values and 7.5 as a typed int refused with 400")


def case_cycles():
    """Row 18: subscribe/close cycles leave no memory behind."""
    def cycle():
        s = connect()
        s.sendall(b"GET /api/subscribe/2802?SleepMs=500 HTTP/1.1\r\nHost: x\r\n\r\n")
        data, _ = read_all(s, quiet=5.0, until=b"event: subscribed")
        s.close()
        if b"event: subscribed" not in data:
            fail("a subscription was not opened: %r" % data[:200])

    def settle():
        for _ in range(30):
            time.sleep(0.5)
            status, body = get("/healthz")
            if json.loads(body).get("subscriptions") == 0:
                break
        time.sleep(1.0)
        return rss_kb()

    # The first thousand bring the heap to its working size (many loop threads at once).
    for _ in range(1000):
        cycle()
    time.sleep(1.5)
    before = rss_kb()
    # Two rounds of 2,000: a leak grows the RSS in both; a heap that merely settles (a malloc arena
    # made late on a busy machine) grows it once.
    figures = [before]
    for _ in range(2):
        for _ in range(2000):
            cycle()
        figures.append(settle())
    first, second = figures[1] - figures[0], figures[2] - figures[1]
    print("cycles: RSS %d kB after 1,000 warm-up cycles, %d kB after 2,000 more, %d kB after 2,000 more" %
          tuple(figures))
    if JUDGE_RSS and (min(first, second) > 1024 or first + second > 6144):
        fail("subscribe/close cycles kept memory: %d kB in the first 2,000, %d kB in the next" % (first, second))


CASES = {
    "header_flood": case_header_flood,
    "slow_clients": case_slow_clients,
    "framing": case_framing,
    "keepalive": case_keepalive,
    "pipelining": case_pipelining,
    "fields": case_fields,
    "cycles": case_cycles,
}

if __name__ == "__main__":
    CASES[sys.argv[3]]()
