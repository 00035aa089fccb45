#!/usr/bin/env python3
"""What one client leaves the others of what all clients share, through the Release program (not a test).

Each scenario lays out the demo root in a temporary folder, starts the Release program there on free ports of
127.0.0.1 (a fresh program for each, so that one's effects do not mix with another's), runs its clients in processes
of their own, prints its figures and whether it met its bound, and stops the program. Other loopback addresses
(127.0.0.2 and up) stand for other hosts. The load average is printed before and after each scenario.

  reqtuning      one XML-over-TCP client sends <ReqTuning/> as fast as the program takes it for 60 s; another host's
                 HTTP "settuning" and "gettuning" (in turn, --tuning-rate a second, 10 by default) are answered 95 %
                 or more, its XML "ReqTuning" (one at a time) every time
  log            that flood plus HTTP "getprotocolversion" from four client processes of the same host for 180 s:
                 "Start of Application" and the incident lines written before are still in the log
  mask-http      an HTTP client posts the scene's mask 20 times a second for 120 s
  mask-xml       an XML-over-TCP client sends the scene's "Mask" as fast as the program takes it, for 60 s
  user-alarms    an HTTP client alternates "startuser" and "enduser" for 60 s
                 (these three: a reader at 16 KiB/s keeps its sending: no "Output overflow" line for it, not closed)
  images         300 <ReqCurImage Quality="UNCOMPRESSED"/> sent at once by another host, answered to every client:
                 a reader at 64 KiB/s keeps its sending for 60 s after the first image
  subscriptions  one host asks 32 subscriptions (receivers nobody listens at, the longest time-out); another
                 client's subscription is "OK" and its receiver (an HTTP server of this script) is told the next
                 incident
  announcements  a reader at 8 KiB/s asks "ReqStatus" every 5 s while three other hosts connect and close 400 times a
                 second in all, for 60 s: every answer comes within 2 s of its ask
  stop           four client processes alternate "startuser" and "enduser" for 20 s; a SIGTERM 2 s later ends the
                 program within 5 s
  connect-flood-http  one host keeps --attempts (1,500) connection attempts open, each a whole "POST /settuning" head
                 announcing a body it never sends, reopened as soon as it ends; another host asks "getstatus" once a
                 second, 20 times: every connect accepted within 1 s and every answer within 3.5 s of the ask
  connect-flood-xml   the same flood on the XML-over-TCP port (each attempt a frame begun and never ended); another
                 host's "ReqState" once a second, 20 times, with the same bounds

  bench/shares_check.py [--build build/release] [--scenario NAME ...] [--duration-scale 1.0] [--tuning-rate 10]
                        [--attempts 1500]

--duration-scale multiplies every duration of load (0.1 for a quick try; the bounds are then not the ones asked).
"""
import argparse
import http.client
import http.server
import multiprocessing
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import DEVICE, HOST, DemoProgram, frame, free_port, load_average, read_frame  # noqa: E402

FORK = multiprocessing.get_context("fork")
PACKAGE = "usr/local/packages/curbwarden"


def head(source):
    return f'<VNX source="{source}" dest="{DEVICE}">'


def connect_from(address, port, timeout=10):
    """A TCP connection to the program from a loopback address of its own (another host to the program)."""
    return socket.create_connection((HOST, port), timeout=timeout, source_address=(address, 0))


def http_exchange(port, method, path, body=None, source="127.0.0.1", timeout=10):
    """One HTTP/1.0 exchange from a source address: (status, body); (0, b"") when nobody answered."""
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request(method, "/" + path, body=body, headers={"Connection": "close"})
        response = connection.getresponse()
        return response.status, response.read()
    except (OSError, http.client.HTTPException):
        return 0, b""
    finally:
        connection.close()


class Client:
    """A client in a process of its own: target(stop, *args) returns a dict of figures, given back by result()."""

    def __init__(self, target, *args):
        self.stop = FORK.Event()
        self.queue = FORK.Queue()
        self.process = FORK.Process(target=self._run, args=(target, args), daemon=True)
        self.process.start()
        self.figures = None

    def _run(self, target, args):
        try:
            figures = target(self.stop, *args)
        except Exception as error:  # told to the parent: a client that failed has no figures
            figures = {"error": repr(error)}
        self.queue.put(figures or {})

    def result(self, timeout=60, stop=True):
        """Stops the client (unless stop is false: it ends by itself) and returns its figures ({"error": ...} when it
        gave none within timeout)."""
        if self.figures is None:
            if stop:
                self.stop.set()
            try:
                self.figures = self.queue.get(timeout=timeout)
            except Exception:
                self.figures = {"error": "no figures"}
            self.process.join(5)
            if self.process.is_alive():
                self.process.kill()
                self.process.join()
        return self.figures


# ---- clients ------------------------------------------------------------------------------------------------------

def flooder(stop, port, address, text, progress):
    """Sends one request again and again as fast as the program takes its bytes, and drops what comes back;
    progress (a shared counter) holds the requests taken."""
    one = frame(text)
    batch = one * 512
    sock = connect_from(address, port)
    sock.setblocking(False)
    taken, at, closed = 0, 0, threading.Event()

    def drop():
        while not stop.is_set():
            try:
                if not sock.recv(1 << 16):
                    break
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break
        closed.set()

    reader = threading.Thread(target=drop, daemon=True)
    reader.start()
    while not stop.is_set() and not closed.is_set():
        _, writable, _ = select.select([], [sock], [], 0.1)
        if not writable:
            continue
        try:
            put = sock.send(batch[at:])
        except BlockingIOError:
            continue
        except OSError:
            break
        taken += put
        at = (at + put) % len(batch)
        progress.value = taken // len(one)
    stop.wait()
    sock.close()
    return {"sent": taken // len(one), "closed": closed.is_set()}


def paced_reader(stop, port, name, rate, needle, ask=None, period=0.0, answer=None, ready=None):
    """A named client reading at a steady rate with a small receive buffer, as a slow link does; counts the frames
    holding needle. With ask (a request's element), it asks it under its name every period (the first at once) and
    times each answer (a frame holding answer) from its ask."""
    ask = ask and head(name) + ask + "</VNX>"
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((HOST, port))
    sock.sendall(frame(head(name) + "<ReqAnaEnum /></VNX>"))
    sock.setblocking(False)
    data = bytearray()
    count = read = 0
    named = ended = False
    asks, waits = [], []
    next_tick = time.monotonic()
    next_ask = None
    allowed = 0
    while not stop.is_set():
        next_tick += 0.01
        time.sleep(max(0.0, next_tick - time.monotonic()))
        allowed += rate // 100
        while allowed > 0:
            try:
                piece = sock.recv(min(allowed, 4096))
            except BlockingIOError:
                allowed = 0  # nothing waits: a steady reader does not save up
                break
            except OSError:
                piece = b""
            if not piece:
                ended = True
                break
            allowed -= len(piece)
            read += len(piece)
            data += piece
        if ended:
            break
        while len(data) >= 4:
            length = struct.unpack("<I", data[:4])[0]
            if len(data) - 4 < length:
                break
            text = bytes(data[4:4 + length])
            del data[:4 + length]
            if b"<AnaEnum" in text and not named:
                named = True
                if ready is not None:
                    ready.set()
                next_ask = time.monotonic() if ask else None
            if needle in text:
                count += 1
            if answer is not None and answer in text and asks:
                waits.append(time.monotonic() - asks.pop(0))
        if next_ask is not None and time.monotonic() >= next_ask:
            asks.append(time.monotonic())
            sock.setblocking(True)
            sock.sendall(frame(ask))
            sock.setblocking(False)
            next_ask += period
    sock.close()
    return {"named": named, "ended": ended, "count": count, "read": read, "waits": waits, "unanswered": len(asks)}


def tuning_asker(stop, port, address):
    """Asks "ReqTuning" under its own name and waits for its "Tuning" (10 s at most), again and again."""
    sock = connect_from(address, port)
    asked = answered = 0
    longest = 0.0
    while not stop.is_set():
        asked += 1
        started = time.monotonic()
        sock.sendall(frame(head("asker") + "<ReqTuning /></VNX>"))
        sock.settimeout(0.5)
        while time.monotonic() - started < 10:
            try:
                text = read_frame(sock)
            except socket.timeout:
                continue
            if b'dest="asker"' in text and b"<Tuning" in text:
                answered += 1
                longest = max(longest, time.monotonic() - started)
                break
    sock.close()
    return {"asked": asked, "answered": answered, "longest": longest}


def tuning_setter(stop, port, address, tuning, per_second):
    """HTTP "settuning" (the tuning as "gettuning" gave it) and "gettuning" in turn, from address, per_second times a
    second."""
    figures = {"set asked": 0, "set answered": 0, "get asked": 0, "get answered": 0, "first unanswered": ""}
    n = 0
    started = time.monotonic()
    while not stop.wait(max(0.0, started + n / per_second - time.monotonic())):
        setting = n % 2 == 0
        n += 1
        if setting:
            status, body = http_exchange(port, "POST", "settuning", tuning, address)
            good = body == b"OK"
        else:
            status, body = http_exchange(port, "GET", "gettuning", None, address)
            good = body.startswith(b"<Tuning")
        kind = "set" if setting else "get"
        figures[f"{kind} asked"] += 1
        figures[f"{kind} answered"] += good
        if not good and not figures["first unanswered"]:
            figures["first unanswered"] = f"{status} {body[:120]!r}"
    return figures


def http_repeater(stop, port, address, paths, per_second=0.0, body=None):
    """Asks the paths in turn (POSTing body when given), per_second times a second or without pause; counts the
    answers by body (their first 60 bytes)."""
    answers, asked = {}, 0
    started = time.monotonic()
    while not stop.is_set():
        path = paths[asked % len(paths)]
        asked += 1
        status, reply = http_exchange(port, "POST" if body is not None else "GET", path, body, address)
        key = f"{path}: {status} {reply[:60].decode(errors='replace')}"
        answers[key] = answers.get(key, 0) + 1
        if per_second:
            stop.wait(max(0.0, started + asked / per_second - time.monotonic()))
    return {"asked": asked, "answers": answers}


def connector(stop, port, address, per_second):
    """Connects from address and closes at once, per_second times a second."""
    made = failed = 0
    started = time.monotonic()
    while not stop.is_set():
        try:
            connect_from(address, port, timeout=2).close()
            made += 1
        except OSError:
            failed += 1
        wait = started + (made + failed) / per_second - time.monotonic()
        if wait > 0:
            stop.wait(wait)
    return {"made": made, "failed": failed}


def receiver(stop, port_value, incidents):
    """An HTTP server on 127.0.0.1 that answers every request and counts the request lines it got; incidents (a
    shared counter) holds the "startincident" notifications."""
    lines = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(handler):
            length = int(handler.headers.get("Content-Length", 0) or 0)
            handler.rfile.read(min(length, 16 << 20))
            handler.send_response(200)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            with lock:
                key = f"{handler.command} {handler.path.split('?')[0]}"
                lines[key] = lines.get(key, 0) + 1
                if key == "POST /startincident":
                    incidents.value += 1

        do_GET = do_POST

        def log_message(handler, *args):
            pass

    server = http.server.ThreadingHTTPServer((HOST, 0), Handler)
    server.daemon_threads = True
    port_value.value = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop.wait()
    server.shutdown()
    with lock:
        return {"lines": dict(lines)}


# ---- the program ----------------------------------------------------------------------------------------------------

class Run:
    """One scenario's program: laid out and started on entry, stopped (and its folder removed) on exit."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.clients = []

    def __enter__(self):
        print(f"\n== {self.name}: load average before {load_average()}", flush=True)
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.demo = DemoProgram(self.args.build, here, "curbwarden-shares.")
        self.app = self.demo.start()
        self.xml, self.http = self.demo.xml_port, self.demo.http_port
        return self

    def __exit__(self, *exc):
        for client in self.clients:
            client.result(10)
        print(f"   load average after {load_average()}", flush=True)
        self.demo.stop()
        return False

    def client(self, target, *args):
        client = Client(target, *args)
        self.clients.append(client)
        return client

    def seconds(self, full):
        return full * self.args.duration_scale

    def log(self):
        """Every log file of the program, concatenated."""
        folder = os.path.join(self.demo.root, PACKAGE, "Workdir/Logs")
        text = ""
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                text += f.read()
        return text

    def console_size(self):
        try:
            return os.path.getsize(os.path.join(self.demo.work, "curbwarden.out"))
        except OSError:
            return 0

    def running(self):
        return self.app.poll() is None

    def wait_log(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.running():
            if text in self.log():
                return True
            time.sleep(0.5)
        return text in self.log()

    def scene_mask(self):
        with open(os.path.join(self.demo.root, "scene/masque.xml")) as f:
            return f.read()

    def verdict(self, met, text):
        print(f"   {'MET' if met else 'NOT MET'}: {text}", flush=True)
        return met


def wait_for(condition, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def stopped_lines(log, name):
    """The log's lines telling that the sending to the client name stopped."""
    causes = (f"Output overflow for {name}", f"spent: {name}", f"Sending to {name} stopped")
    return [line for line in log.splitlines() if any(cause in line for cause in causes)]


def reader_kept(figures, lines):
    """Whether a reader kept its sending: named, its connection not ended, no stop line for it in the log as it was
    before the reader closed (its close with bytes unread ends the sending too)."""
    for line in lines[:3]:
        print(f"   {line[-200:]}")
    return not figures.get("ended", True) and figures.get("named", False) and not lines


def start_flood(run, address, text):
    sent = FORK.Value("q", 0)
    client = run.client(flooder, run.xml, address, text, sent)
    if not wait_for(lambda: sent.value >= 2000, 60):
        print(f"   the flood did not get under way ({sent.value} requests taken)")
    return client, sent


# ---- scenarios ------------------------------------------------------------------------------------------------------

def tuning_flood(run):
    status, tuning = http_exchange(run.http, "GET", "gettuning", source="127.0.0.3")
    if not tuning.startswith(b"<Tuning"):
        return run.verdict(False, f"no tuning to set: {status} {tuning[:100]!r}")
    flood, sent = start_flood(run, "127.0.0.2", head("flood") + "<ReqTuning/></VNX>")
    at_start = sent.value
    started = time.monotonic()
    setter = run.client(tuning_setter, run.http, "127.0.0.3", tuning, run.args.tuning_rate)
    asker = run.client(tuning_asker, run.xml, "127.0.0.3")
    time.sleep(run.seconds(60))
    http_figures, xml_figures = setter.result(), asker.result()
    elapsed = time.monotonic() - started
    taken = sent.value - at_start
    flood.result()
    f = http_figures
    print(f"   flood: {taken} <ReqTuning/> taken in {elapsed:.0f} s ({taken / elapsed:.0f} a second)")
    print(f"   another host, {run.args.tuning_rate:g} requests a second: settuning {f.get('set answered')} of"
          f" {f.get('set asked')} answered, gettuning {f.get('get answered')} of {f.get('get asked')}; XML ReqTuning {xml_figures.get('answered')} of"
          f" {xml_figures.get('asked')} (longest {xml_figures.get('longest', 0):.2f} s)"
          + (f"; first unanswered: {f['first unanswered']}" if f.get("first unanswered") else ""))
    ok = all(f.get(f"{k} asked", 0) > 0 and f[f"{k} answered"] * 100 >= f[f"{k} asked"] * 95 for k in ("set", "get"))
    ok = ok and xml_figures.get("asked", 0) > 0 and xml_figures["answered"] == xml_figures["asked"] and run.running()
    return run.verdict(ok, "settuning and gettuning >= 95 % answered, every XML ReqTuning answered")


def log_flood(run):
    # An incident before the flood: its start and stop lines must outlive the flood, as the start record must.
    status, body = http_exchange(run.http, "GET", "triggerincident?IncType=ParkingViolation&LaneId=1&DurationSec=5")
    if body != b"OK" or not run.wait_log("Stop of Incident", 60):
        return run.verdict(False, f"no incident before the flood ({status} {body[:60]!r})")
    kept = [line for line in run.log().splitlines()
            if any(t in line for t in ("Start of Application", "Start of Incident", "Stop of Incident"))]
    console = run.console_size()
    flood, sent = start_flood(run, "127.0.0.2", head("flood") + "<ReqTuning/></VNX>")
    at_start = sent.value
    started = time.monotonic()
    askers = [run.client(http_repeater, run.http, "127.0.0.2", ["getprotocolversion"]) for _ in range(4)]
    time.sleep(run.seconds(180))
    figures = [a.result() for a in askers]
    elapsed = time.monotonic() - started
    taken = sent.value - at_start
    flood.result()
    asked = sum(f.get("asked", 0) for f in figures)
    log = run.log()
    logs = os.path.join(run.demo.root, PACKAGE, "Workdir/Logs")
    files = sorted(os.listdir(logs))
    sizes = ", ".join(f"{name} {os.path.getsize(os.path.join(logs, name)) / 1024:.0f} KB" for name in files)
    gone = [text for text in kept if text not in log]
    print(f"   flood: {taken} <ReqTuning/> taken in {elapsed:.0f} s ({taken / elapsed:.0f} a second); the same host's"
          f" 4 HTTP processes asked getprotocolversion {asked} times ({asked / elapsed:.0f} a second)")
    print(f"   log files: {sizes}; console grew by {(run.console_size() - console) / 1024:.1f} KB;"
          f" {len(kept)} lines to keep, {len(gone)} gone" + (f": {gone[:2]}" if gone else ""))
    ok = len(kept) >= 3 and not gone and run.running()
    return run.verdict(ok, '"Start of Application" and the incident lines written before are still in the log')


def with_reader(run, rate, needle, load, seconds_after=0.0):
    """A reader at rate bytes/s named READER beside the load (a function that runs it and returns a line of its
    figures): the reader must keep its sending."""
    ready = FORK.Event()
    reader = run.client(paced_reader, run.xml, "READER", rate, needle, None, 0.0, None, ready)
    if not ready.wait(60):
        return run.verdict(False, "the reader was never named")
    line = load()
    if seconds_after:
        time.sleep(seconds_after)
    still = run.running()
    lines = stopped_lines(run.log(), "READER")
    figures = reader.result()
    print(f"   {line}")
    print(f"   the reader at {rate // 1024} KiB/s read {figures.get('read', 0) / 1024:.0f} KiB,"
          f" {figures.get('count', 0)} frames holding {needle.decode()}; its connection"
          f" {'ended' if figures.get('ended') else 'kept'}")
    return run.verdict(reader_kept(figures, lines) and still,
                       f"the reader at {rate // 1024} KiB/s keeps its sending (no stop line for it, not closed)")


def mask_http(run):
    mask = run.scene_mask().encode()

    def load():
        started = time.monotonic()
        poster = run.client(http_repeater, run.http, "127.0.0.2", ["setmask"], 20.0, mask)
        time.sleep(run.seconds(120))
        figures = poster.result()
        elapsed = time.monotonic() - started
        return f"setmask posted {figures.get('asked', 0)} times in {elapsed:.0f} s: {figures.get('answers')}"

    return with_reader(run, 16 * 1024, b"<Mask", load)


def mask_xml(run):
    def load():
        flood, sent = start_flood(run, "127.0.0.2", head("masker") + run.scene_mask() + "</VNX>")
        at_start, started = sent.value, time.monotonic()
        time.sleep(run.seconds(60))
        taken = sent.value - at_start
        elapsed = time.monotonic() - started
        flood.result()
        return f"Mask sent as fast as taken: {taken} in {elapsed:.0f} s ({taken / elapsed:.0f} a second)"

    return with_reader(run, 16 * 1024, b"<Mask", load)


def user_alarms(run):
    def load():
        started = time.monotonic()
        alarms = run.client(http_repeater, run.http, "127.0.0.2", ["startuser", "enduser"])
        time.sleep(run.seconds(60))
        figures = alarms.result()
        elapsed = time.monotonic() - started
        return f"startuser/enduser asked {figures.get('asked', 0)} times in {elapsed:.0f} s: {figures.get('answers')}"

    return with_reader(run, 16 * 1024, b"<Incident", load)


def image_asker(stop, port, address, watch):
    """Names itself, sends 300 "ReqCurImage" of uncompressed images at once without "source" (each answered to every
    named client) and reads the images, until watch seconds after the first (60 s at most for the first)."""
    sock = connect_from(address, port)
    sock.sendall(frame(head("ASKER") + "</VNX>"))
    request = frame(f'<VNX dest="{DEVICE}"><ReqCurImage Quality="UNCOMPRESSED" /></VNX>')
    sent = time.monotonic()
    sock.sendall(request * 300)
    images_read, first = 0, None
    sock.settimeout(0.5)
    while not stop.is_set() and time.monotonic() < (sent + 60 if first is None else first + watch):
        try:
            if b"<CurImage" in read_frame(sock):
                images_read += 1
                first = first or time.monotonic()
        except socket.timeout:
            continue
        except (OSError, ConnectionError):
            break
    sock.close()
    return {"images": images_read, "first": None if first is None else first - sent}


def images(run):
    def load():
        watch = run.seconds(60)
        figures = run.client(image_asker, run.xml, "127.0.0.2", watch).result(watch + 90, stop=False)
        first = figures.get("first")
        took = "none came" if first is None else f"the first {first:.1f} s after the requests"
        return (f"300 ReqCurImage sent at once: the asker read {figures.get('images', 0)} images ({took}),"
                f" watched {watch:.0f} s after the first")

    return with_reader(run, 64 * 1024, b"<CurImage", load)


def subscriptions(run):
    dead = free_port()
    taken = 0
    for i in range(32):
        _, body = http_exchange(run.http, "GET", f"subscription?IPAddress=127.0.1.{i + 1}&timeout=2147483647"
                                f"&Port={dead}", source="127.0.0.2")
        taken += body == b"OK"
    port, incidents = FORK.Value("i", 0), FORK.Value("i", 0)
    listener = run.client(receiver, port, incidents)
    wait_for(lambda: port.value > 0, 10)
    _, body = http_exchange(run.http, "GET", f"subscription?IPAddress=127.0.0.1&timeout=600&mode=INCIDENT"
                            f"&Port={port.value}")
    own = body.decode(errors="replace")
    _, listing = http_exchange(run.http, "GET", "getsubscriptionlist")
    remaining = [int(part.split(b"<", 1)[0]) for part in listing.split(b"<RemainingSec>")[1:]]
    asked = time.monotonic()
    _, incident = http_exchange(run.http, "GET", "triggerincident?IncType=ParkingViolation&LaneId=1&DurationSec=10")
    heard = wait_for(lambda: incidents.value > 0, 60, 0.2)
    took = time.monotonic() - asked
    figures = listener.result()
    lines = figures.get("lines", {})
    print(f"   one host asked 32 subscriptions: {taken} OK; another's: {own}; the list holds {len(remaining)},"
          f" the longest remaining {max(remaining, default=0)} s; triggerincident {incident!r}; its receiver got"
          f" {lines}" + (f" ({took:.1f} s after the trigger)" if heard else ""))
    return run.verdict(taken == 32 and own == "OK" and heard,
                       "another client's subscription OK and its receiver told the next incident")


def announcements(run):
    ready = FORK.Event()
    ask = "<ReqStatus />"
    # The control: the same reader's answer with nobody else connecting.
    control = run.client(paced_reader, run.xml, "CONTROL", 8 * 1024, b"<Status", ask, 1.0, b"<Status", ready)
    ready.wait(60)
    time.sleep(3)
    control_figures = control.result()
    ready = FORK.Event()
    reader = run.client(paced_reader, run.xml, "STEADY", 8 * 1024, b"<Status", ask, 5.0, b"<Status", ready)
    if not ready.wait(60):
        return run.verdict(False, "the reader was never named")
    started = time.monotonic()
    hosts = [run.client(connector, run.xml, f"127.0.0.{n}", 400 / 3) for n in (2, 3, 4)]
    time.sleep(run.seconds(60))
    made = [h.result() for h in hosts]
    elapsed = time.monotonic() - started
    lines = stopped_lines(run.log(), "STEADY")
    figures = reader.result()
    waits = figures.get("waits", [])
    count = sum(m.get("made", 0) for m in made)
    print(f"   other hosts connected and closed {count} times in {elapsed:.0f} s ({count / elapsed:.0f} a second,"
          f" {sum(m.get('failed', 0) for m in made)} failed); the reader at 8 KiB/s was answered in"
          f" {' '.join(f'{w * 1000:.0f}' for w in waits)} ms ({figures.get('unanswered')} unanswered; alone"
          f" {' '.join(f'{w * 1000:.0f}' for w in control_figures.get('waits', []))} ms)")
    ok = waits and max(waits) < 2.0 and figures.get("unanswered", 1) <= 1 and reader_kept(figures, lines)
    # The last ask may be under way when the load ends: it is counted when answered in time, else not judged.
    return run.verdict(bool(ok), "every answer within 2 s of its ask")


def stop(run):
    alarms = [run.client(http_repeater, run.http, "127.0.0.2", ["startuser", "enduser"]) for _ in range(4)]
    time.sleep(run.seconds(20))
    figures = [a.result() for a in alarms]
    time.sleep(2)
    signalled = time.monotonic()
    run.app.send_signal(signal.SIGTERM)
    try:
        status = run.app.wait(120)
    except Exception:
        status = None
    took = time.monotonic() - signalled
    answers = {}
    for f in figures:
        for key, n in f.get("answers", {}).items():
            answers[key] = answers.get(key, 0) + n
    log = run.log()
    folder = os.path.join(run.demo.root, PACKAGE, "Workdir/Incidents")
    files = [n for n in os.listdir(folder) if n.endswith(".xml")] if os.path.isdir(folder) else []
    unended = 0
    for name in files:
        with open(os.path.join(folder, name), errors="replace") as f:
            unended += "StopDateTimeUtc" not in f.read()
    print(f"   4 processes alternated startuser/enduser: {answers}")
    print(f"   SIGTERM 2 s after: the program ended in {took:.2f} s (status {status});"
          f" \"End of Application\" {'logged' if 'End of Application' in log else 'NOT logged'};"
          f" {len(files)} incident files, {unended} without their end")
    return run.verdict(took < 5.0 and status == 0 and unended == 0, "the program ends within 5 s of the SIGTERM")


def reconnecting_flood(stop, port, address, opening, attempts, progress):
    """Keeps attempts connection attempts open from address, each sending opening once connected and then nothing,
    and opens a new one as soon as one ends (the program answered or closed it); progress counts the attempts
    opened."""
    import resource
    import selectors
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < attempts + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, attempts + 64), hard))
    chooser = selectors.DefaultSelector()
    opened = ended = failed = 0

    def open_one():
        nonlocal opened, failed
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            # The port is picked at the connect, for this destination alone (IP_BIND_ADDRESS_NO_PORT).
            sock.setsockopt(socket.IPPROTO_IP, 24, 1)
            sock.bind((address, 0))
            sock.connect_ex((HOST, port))
        except OSError:
            failed += 1
            sock.close()
            return False
        opened += 1
        progress.value = opened
        chooser.register(sock, selectors.EVENT_WRITE, False)
        return True

    for _ in range(attempts):
        open_one()
    while not stop.is_set():
        for key, _ in chooser.select(0.1):
            sock, sent = key.fileobj, key.data
            over = False
            if not sent:
                if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    over = True
                else:
                    try:
                        sock.send(opening)
                        chooser.modify(sock, selectors.EVENT_READ, True)
                    except OSError:
                        over = True
            else:
                # Whatever the program says (a refusal, a time-out) or a close ends the attempt.
                over = True
            if over:
                chooser.unregister(sock)
                sock.close()
                ended += 1
                open_one()
        while len(chooser.get_map()) < attempts and not stop.is_set():
            if not open_one():
                time.sleep(0.01)
                break
    for key in list(chooser.get_map().values()):
        key.fileobj.close()
    return {"opened": opened, "ended": ended, "failed": failed}


def timed_asker(stop, port, address, count, period, exchange):
    """Asks from address once a period, count times, each on a connection of its own (exchange(sock, n) asks and
    reads, and says whether the answer came): the seconds to the connect and to the answer, and whether it came."""
    asks = []
    for n in range(count):
        if stop.is_set():
            break
        start = time.monotonic()
        connected = answered = None
        ok = False
        try:
            with socket.create_connection((HOST, port), timeout=30, source_address=(address, 0)) as sock:
                connected = time.monotonic() - start
                ok = exchange(sock, n)
                answered = time.monotonic() - start
        except (OSError, ConnectionError):
            pass
        asks.append((connected, answered, ok))
        time.sleep(max(0.0, period - (time.monotonic() - start)))
    return {"asks": asks}


def http_status(sock, _):
    """"getstatus", read to the close: whether it was the status document."""
    sock.sendall(b"GET /getstatus HTTP/1.0\r\n\r\n")
    reply = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            break
        reply += piece
    return reply.startswith(b"HTTP/1.0 200 OK") and b"<Status><TagList>" in reply


def xml_state(sock, n):
    """"ReqState" under a name of its own: whether a "State" sent to that name came."""
    name = f"asker{n}"
    sock.sendall(frame(head(name) + "<ReqState /></VNX>"))
    while True:
        text = read_frame(sock).decode(errors="replace")
        if f'dest="{name}"' in text and "<State" in text:
            return True


def cpu_seconds(pid):
    """The process's user and system time so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def connect_flood(run, port, opening, exchange, what):
    count = 20
    # The control: the same asks with nobody else connecting.
    control = run.client(timed_asker, port, "127.0.0.3", 3, 0.2, exchange).result(120, stop=False)
    progress = FORK.Value("q", 0)
    attempts = run.args.attempts
    flood = run.client(reconnecting_flood, port, "127.0.0.2", opening, attempts, progress)
    # Under way once every attempt has been opened twice on average (the slots and the line full, the rest coming back).
    if not wait_for(lambda: progress.value >= 2 * attempts, 120):
        print(f"   the flood did not get under way ({progress.value} attempts opened)")
    cpu_before, started = cpu_seconds(run.app.pid), time.monotonic()
    opened_before = progress.value
    figures = run.client(timed_asker, port, "127.0.0.3", count, 1.0, exchange).result(count * 35 + 60, stop=False)
    elapsed = time.monotonic() - started
    cpu = cpu_seconds(run.app.pid) - cpu_before
    opened = progress.value - opened_before
    made = flood.result()
    log = run.log()
    asks = figures.get("asks", [])
    connects = [c for c, _, _ in asks if c is not None]
    answers = [a for _, a, ok in asks if ok]

    def spread(values):
        return "none" if not values else f"median {sorted(values)[len(values) // 2] * 1000:.0f} ms, most {max(values) * 1000:.0f} ms"

    print(f"   alone: connects {spread([c for c, _, _ in control.get('asks', []) if c is not None])},"
          f" answers {spread([a for _, a, ok in control.get('asks', []) if ok])}")
    print(f"   {attempts} attempts of 127.0.0.2 reconnecting: {opened} opened in {elapsed:.0f} s"
          f" ({opened / elapsed:.0f} a second; {made.get('opened')} in all, {made.get('failed')} failed to open);"
          f" the program spent {cpu:.1f} s of CPU ({cpu / elapsed * 100:.0f} % of a core,"
          f" {cpu / max(opened, 1) * 1e6:.0f} us an attempt)")
    print(f"   127.0.0.3's {what}: {len(answers)} of {count} answered; connects {spread(connects)};"
          f" answers {spread(answers)}")
    refusals = [line for line in log.splitlines() if "refused" in line and "127.0.0.2" in line]
    left_out = [line for line in log.splitlines() if "Lines left out" in line]
    print(f"   the log holds {len(refusals)} refusal lines of 127.0.0.2 and {len(left_out)} lines telling of lines"
          f" left out")
    ok = (len(answers) == count and len(connects) == count and max(connects) < 1.0 and max(answers) < 3.5)
    return run.verdict(ok, f"{count} of {count} answered, each connect within 1 s and each answer within 3.5 s")


def connect_flood_http(run):
    opening = b"POST /settuning HTTP/1.0\r\nContent-Length: 500000\r\n\r\n"
    return connect_flood(run, run.http, opening, http_status, '"getstatus"')


def connect_flood_xml(run):
    text = head("flood").encode()
    opening = struct.pack("<I", 100000) + text
    return connect_flood(run, run.xml, opening, xml_state, '"ReqState"')


SCENARIOS = {
    "reqtuning": tuning_flood,
    "log": log_flood,
    "mask-http": mask_http,
    "mask-xml": mask_xml,
    "user-alarms": user_alarms,
    "images": images,
    "subscriptions": subscriptions,
    "announcements": announcements,
    "stop": stop,
    "connect-flood-http": connect_flood_http,
    "connect-flood-xml": connect_flood_xml,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release", help="Release build folder")
    parser.add_argument("--scenario", choices=list(SCENARIOS), action="append",
                        help="run this scenario only (repeat for several; default all)")
    parser.add_argument("--duration-scale", type=float, default=1.0, help="multiplies every duration of load")
    # An HTTP client asking without pause is a flood of its own, held to its share.
    parser.add_argument("--tuning-rate", type=float, default=10.0,
                        help="HTTP settuning and gettuning a second of the other host in reqtuning (default 10)")
    parser.add_argument("--attempts", type=int, default=1500,
                        help="connection attempts the flooding host keeps open in connect-flood-* (default 1500)")
    args = parser.parse_args()
    print(f"load average before (uptime): {load_average()} on {os.cpu_count()} cores;"
          f" durations x{args.duration_scale:g}")
    results = {}
    for name in args.scenario or list(SCENARIOS):
        with Run(args, name) as run:
            results[name] = SCENARIOS[name](run)
    print(f"\nload average after (uptime): {load_average()}")
    print("met: " + ", ".join(name for name, met in results.items() if met))
    failed = [name for name, met in results.items() if not met]
    if failed:
        print("NOT met: " + ", ".join(failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
