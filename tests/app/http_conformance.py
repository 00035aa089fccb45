#!/usr/bin/python3
"""What a standard HTTP client sees of the running application's HTTP server.

  http_conformance.py client HOST PORT   http.client and plain sockets against the server
  http_conformance.py live-part          reads a getlive stream (curl's output) on stdin up to its first part

Prints one line per failed check and exits 1 when any failed; every read has a deadline.
"""
import http.client
import socket
import sys
import time

DEADLINE = 20.0
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def raw(host, port, request):
    """Sends the bytes and reads until the server closes; (reply, closed)."""
    with socket.create_connection((host, port), timeout=DEADLINE) as s:
        s.sendall(request)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return data, False
            if not chunk:
                return data, True
            data += chunk


def client(host, port):
    # http.client speaks HTTP/1.1; the device answers HTTP/1.0 and closes.
    c = http.client.HTTPConnection(host, port, timeout=DEADLINE)
    c.request("GET", "/getprotocolversion")
    r = c.getresponse()
    check(r.status == 200 and r.reason == "OK", "getprotocolversion status %d %s" % (r.status, r.reason))
    check(r.version == 10, "getprotocolversion version %d" % r.version)
    check(r.getheader("Content-Length") == "8", "Content-Length %r" % r.getheader("Content-Length"))
    check(r.getheader("Content-type") == "text/plain", "Content-type %r" % r.getheader("Content-type"))
    check(r.read() == b"V2.1R2E3", "getprotocolversion body")
    check(r.will_close, "HTTP/1.0 reply keeps the connection")
    c.close()

    # Exact bytes and the close, for both protocol versions and for a word that has no handler.
    for version in (b"HTTP/1.0", b"HTTP/1.1"):
        reply, closed = raw(host, port, b"GET /getprotocolversion " + version + b"\r\nHost: x\r\n\r\n")
        check(reply == b"HTTP/1.0 200 OK\r\nContent-Length: 8\r\nContent-type: text/plain\r\n\r\nV2.1R2E3",
              "%s reply bytes %r" % (version.decode(), reply))
        check(closed, "%s connection not closed after the reply" % version.decode())
    reply, closed = raw(host, port, b"GET /nosuchword HTTP/1.0\r\n\r\n")
    check(reply == b"HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-type: text/plain\r\n\r\nUNKNOWN",
          "unknown word reply %r" % reply)
    check(closed, "unknown word: connection not closed")

    # A document answer read by http.client.
    c = http.client.HTTPConnection(host, port, timeout=DEADLINE)
    c.request("GET", "/getinfo")
    r = c.getresponse()
    body = r.read()
    check(r.status == 200 and body.startswith(b"<Info") and b"<TagList" in body, "getinfo body %r" % body[:80])
    check(r.getheader("Content-Length") == str(len(body)), "getinfo Content-Length")
    c.close()

    # Requests that never reach a handler: a short 4xx status line, then the close.
    refusals = [
        (b"GETgetinfo\r\n\r\n", 400, "Bad Request"),
        (b"GET /getinfo HTTP/1.0\r\nX-Long: " + b"a" * 3000 + b"\r\n\r\n", 431, "Request Header Fields Too Large"),
        (b"POST /setconfig HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", 400, "Bad Request"),
        (b"POST /setconfig HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n", 413, "Payload Too Large"),
    ]
    for request, status, reason in refusals:
        reply, closed = raw(host, port, request)
        expected = ("HTTP/1.0 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % (status, reason)).encode()
        check(reply == expected, "refusal %d: %r" % (status, reply))
        check(closed, "refusal %d: connection not closed" % status)
    c = http.client.HTTPConnection(host, port, timeout=DEADLINE)
    c.putrequest("POST", "/setconfig")
    c.putheader("Content-Length", "abc")
    c.endheaders()
    r = c.getresponse()
    check(r.status == 400 and r.reason == "Bad Request", "http.client refusal %d %s" % (r.status, r.reason))
    check(r.read() == b"", "refusal body")
    c.close()

    # The live stream: its header, then the first part, a whole JPEG (one live client at a time, so a client that
    # comes while an earlier one is still being reaped is told so and tries again).
    limit = time.monotonic() + DEADLINE
    while True:
        c = http.client.HTTPConnection(host, port, timeout=DEADLINE)
        c.request("GET", "/getlive")
        r = c.getresponse()
        kind = r.getheader("Content-Type") or ""
        if kind.startswith("multipart/") or time.monotonic() > limit:
            break
        r.read()
        c.close()
        time.sleep(0.1)
    check(r.status == 200 and r.version == 10, "getlive status %d version %d" % (r.status, r.version))
    check(kind == "multipart/x-mixed-replace; boundary=myboundary", "getlive Content-Type %r" % kind)
    check(r.getheader("Connection") == "close" and r.getheader("Cache-control") == "no-cache", "getlive headers")
    if kind.startswith("multipart/"):
        check_part(r, "http.client")
    c.close()


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_until(stream, end):
    data = b""
    while not data.endswith(end):
        c = stream.read(1)
        if not c:
            break
        data += c
    return data


def read_line(stream):
    return read_until(stream, b"\r\n")


def check_part(stream, who):
    check(read_exact(stream, 2) == b"\r\n" and read_line(stream) == b"--myboundary\r\n", who + ": part boundary")
    check(read_line(stream) == b"Content-Type: image/jpeg\r\n", who + ": part Content-Type")
    length_line = read_line(stream)
    check(length_line.startswith(b"Content-Length: "), who + ": part Content-Length %r" % length_line)
    check(read_line(stream) == b"\r\n", who + ": part header end")
    try:
        length = int(length_line[len(b"Content-Length: "):].strip())
    except ValueError:
        length = 0
    jpeg = read_exact(stream, length)
    check(length > 0 and len(jpeg) == length, who + ": part of %d bytes, %d read" % (length, len(jpeg)))
    check(jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", who + ": the part is no whole JPEG")


def live_part():
    stream = sys.stdin.buffer
    header = read_until(stream, b"\r\n\r\n")
    check(header.startswith(b"HTTP/1.0 200 OK\r\n"), "curl getlive status %r" % header[:40])
    check(b"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n" in header, "curl getlive type")
    check_part(stream, "curl")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "client":
        client(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 2 and sys.argv[1] == "live-part":
        live_part()
    else:
        print(__doc__)
        sys.exit(2)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)
