#!/usr/bin/env python3
"""Network soak and memory benchmark of the application (not a test).

Lays out the demo root in a temporary folder, starts the Release program there with XML-over-TCP and HTTP on free
ports of 127.0.0.1, and stops it at the end. The program reads the system figures of its status from the host's
/proc (the root's /proc links to the host's read-only files), as it reads the camera's. It prints the program's
resident memory (RSS) after the start, its peak under load and at rest after the load, with its threads and
descriptors, and for each kind of well-behaved client the successful answers per second and the 99th-percentile
latency (only successful answers count). Beside them, during the same load, the same number of XML-over-TCP clients
against a minimal reference server (the peer, in a process of its own beside the program): what the client side
reaches on this machine under the same load. The load average is printed before and after.

The clients run in processes of their own, apart from the program and from each other: each kind of well-behaved
client in its own processes (one client a process where they ask without pause, ten where they ask every 10 ms;
--clients-per-process), each hostile client in its own. Where the machine has 4 cores or more, the program and the
peer are pinned to one half of the cores and the clients to the other (--server-cpus, --client-cpus; "none"
unpins). The processor time of the program, the peer and every client
process over the load is printed; a client process busy over 90 % of the load is flagged, as its kind's figure may
then be the client's limit.

Modes:
  soak    N clients of each kind (XML-over-TCP "ReqStatus", HTTP "getstatus" and "getsnap", one HTTP subscriber)
          beside one hostile client of each kind: large XML frames sent continuously, connections announcing 16 MiB
          and sending 8 bytes, one connection registering many long "source" names, many HTTP subscriptions,
          PutFile parts past the limits, the restore of a gzip bomb, bursts of 200 one-shot HTTP requests, idle
          sockets on both services, a live stream that is never read and half-closing HTTP clients.
  memory  the HTTP load (HTTP "getstatus" clients) plus 50 XML-over-TCP clients asking "ReqStatus" every 10 ms.
  frames  six XML-over-TCP clients at once each send --repeat frames of 16 MiB (by default four of empty elements
          and two of attributes, refused for their trees; --frame-kinds may add "junk", a valid text with one
          16 MiB attribute that goes on to the analysis), then ask for the state. It prints the program's peak
          growth (the kernel's high-water mark), what it still holds 5 s after, the processor time it spent (and
          its page faults) and the most the kernel held unread in its receive queues.

  bench/soak.py [--build build/release] [--mode soak|memory|frames] [--duration 180] [--clients 4] [--rest 30]
"""
import argparse
import gzip
import http.client
import http.server
import multiprocessing
import os
import signal
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HOST = "127.0.0.1"
DEVICE = "020000000001"  # the simulated platform's eth0 address
MAX_FRAME = 64 << 20


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state first); None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def cpu_seconds(pid):
    """utime + stime of a process and all its threads, in seconds; None once it is gone."""
    fields = stat_fields(pid)
    return None if fields is None else (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_list(text):
    """The cores of a taskset-style list ("0-3,6"); empty for "none"."""
    cores = set()
    for part in filter(None, text.split(",")) if text != "none" else []:
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


FORK = multiprocessing.get_context("fork")


class ClientProcess:
    """Client threads in a process of their own, pinned to cores when given; each target is (function, arguments
    before the stop event, arguments after it). The answers of the kinds it served come back when it stops."""

    def __init__(self, label, targets, cores, stop):
        self.label = label
        self.kinds = {id(a): a for _, _, rest in targets for a in rest if isinstance(a, Kind)}
        self.results = FORK.Queue()
        self.process = FORK.Process(target=self._run, args=(targets, cores, stop), daemon=True)
        self.cpu_start = None
        self.cores = None

    def _run(self, targets, cores, stop):
        if cores:
            os.sched_setaffinity(0, cores)
        local = threading.Event()
        threads = [threading.Thread(target=t, args=a + (local,) + rest, daemon=True) for t, a, rest in targets]
        for t in threads:
            t.start()
        stop.wait()
        local.set()
        for t in threads:
            t.join(10)
        self.results.put({key: (kind.latencies, kind.failures, kind.counts) for key, kind in self.kinds.items()})

    def start(self):
        self.process.start()

    def mark(self):
        self.cpu_start = cpu_seconds(self.process.pid)

    def measure(self, elapsed):
        end = cpu_seconds(self.process.pid)
        if end is not None and self.cpu_start is not None:
            self.cores = (end - self.cpu_start) / elapsed

    def collect(self):
        """Adds this process's answers to the kinds of the parent, then ends it."""
        try:
            for key, (latencies, failures, counts) in self.results.get(timeout=30).items():
                self.kinds[key].latencies.extend(latencies)
                self.kinds[key].failures += failures
                for label, count in counts.items():
                    self.kinds[key].counts[label] = self.kinds[key].counts.get(label, 0) + count
        except Exception:  # a process that died or hung: its answers are lost, and said so
            print(f"  client process {self.label} gave no answers back")
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()
            self.process.join()


class ProgramFigures:
    """RSS, peak RSS (the kernel's high-water mark), threads and descriptors of one process."""

    def __init__(self, pid):
        self.pid = pid

    def sample(self):
        figures = {}
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile"):
                        figures[key] = int(value.split()[0])
                    elif key == "Threads":
                        figures[key] = int(value)
            figures["fds"] = len(os.listdir(f"/proc/{self.pid}/fd"))
        except OSError:
            pass
        return figures

    def thread_names(self):
        """(name, count) of the process's threads, most frequent first."""
        counts = {}
        try:
            for task in os.listdir(f"/proc/{self.pid}/task"):
                with open(f"/proc/{self.pid}/task/{task}/comm") as f:
                    name = f.read().strip()
                counts[name] = counts.get(name, 0) + 1
        except OSError:
            pass
        return sorted(counts.items(), key=lambda item: -item[1])

    def largest_anonymous(self, count=4):
        """The anonymous mappings holding the most resident memory: (kB, size kB, range)."""
        regions, current = [], None
        try:
            with open(f"/proc/{self.pid}/smaps") as f:
                for line in f:
                    fields = line.split()
                    if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                        start, end = (int(x, 16) for x in fields[0].split("-"))
                        name = fields[5] if len(fields) > 5 else "[anon]"
                        current = [0, (end - start) >> 10, fields[0], name]
                        regions.append(current)
                    elif fields[0] == "Rss:" and current is not None:
                        current[0] = int(fields[1])
        except OSError:
            return []
        anonymous = [r for r in regions if r[3] in ("[anon]", "[heap]", "[stack]")]
        return sorted(anonymous, reverse=True)[:count]


class Kind:
    """Successful answers and their latencies for one kind of client, and how many of each sort (the paths of the
    notifications a subscriber receives)."""

    def __init__(self, name):
        self.name = name
        self.lock = threading.Lock()
        self.latencies = []
        self.failures = 0
        self.counts = {}

    def ok(self, seconds, sort=None):
        with self.lock:
            self.latencies.append(seconds)
            if sort is not None:
                self.counts[sort] = self.counts.get(sort, 0) + 1

    def failed(self):
        with self.lock:
            self.failures += 1

    def line(self, elapsed):
        with self.lock:
            values = sorted(self.latencies)
            failures = self.failures
        if not values:
            return f"  {self.name:<26} no successful answer ({failures} failed)"
        p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
        sorts = "".join(f", {label} {count}" for label, count in sorted(self.counts.items()))
        return (f"  {self.name:<26} {len(values) / elapsed:9.1f} answers/s  p99 {p99 * 1000:8.2f} ms"
                f"  ({len(values)} answers{sorts}, {failures} failed)")


def frame(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def read_exactly(sock, length):
    chunks = bytearray()
    while len(chunks) < length:
        piece = sock.recv(length - len(chunks))
        if not piece:
            raise ConnectionError("closed")
        chunks += piece
    return bytes(chunks)


def read_frame(sock):
    length = struct.unpack("<I", read_exactly(sock, 4))[0]
    if length > MAX_FRAME:
        raise ConnectionError("frame too large")
    return read_exactly(sock, length)


def xml_status_client(port, index, stop, kind, period, dest):
    """Asks "ReqStatus" every period; each answer's latency counts when a "Status" message comes back."""
    # A name of its own: a reply's "dest" reaches the client of that very name.
    source = f"soak{index:04d}"
    while not stop.is_set():
        try:
            with socket.create_connection((HOST, port), timeout=5) as sock:
                sock.sendall(frame(f'<VNX source="{source}"><ReqAnaEnum /></VNX>'))
                while b"AnaEnum" not in read_frame(sock):
                    pass
                while not stop.is_set():
                    started = time.monotonic()
                    sock.sendall(frame(f'<VNX source="{source}" dest="{dest}"><ReqStatus /></VNX>'))
                    while True:
                        message = read_frame(sock)
                        if b"<Status" in message:
                            kind.ok(time.monotonic() - started)
                            break
                    stop.wait(period)
        except (OSError, ConnectionError):
            kind.failed()
            stop.wait(0.2)


def http_get(port, path, timeout=10, body_check=None):
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        connection.request("GET", "/" + path, headers={"Connection": "close"})
        response = connection.getresponse()
        body = response.read()
        return response.status == 200 and (body_check is None or body_check(body))
    finally:
        connection.close()


def http_client(port, path, stop, kind, body_check=None, period=0.0):
    while not stop.is_set():
        started = time.monotonic()
        try:
            if http_get(port, path, body_check=body_check):
                kind.ok(time.monotonic() - started)
            else:
                kind.failed()
        except (OSError, http.client.HTTPException):
            kind.failed()
            stop.wait(0.1)
        if period:
            stop.wait(period)


class NotificationReceiver(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, kind):
        self.kind = kind

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(handler):
                length = int(handler.headers.get("Content-Length", 0))
                handler.rfile.read(min(length, 16 << 20))
                handler.send_response(200)
                handler.send_header("Content-Length", "0")
                handler.end_headers()
                kind.ok(0.0, handler.path.lstrip("/").split("?")[0])

            do_GET = do_POST

            def log_message(handler, *args):
                pass

        super().__init__((HOST, 0), Handler)


def subscribe(port, receiver_port, timeout=600):
    """Subscribes to incidents and status changes as the README does: the modes' separator ';' stays as it is."""
    mode = '%22INCIDENT;STATUS%22'
    return http_get(port, f"subscription?IPAddress={HOST}&Port={receiver_port}&mode={mode}&timeout={timeout}")


# ---- hostile clients -----------------------------------------------------------------------------------------

def drain(sock, stop):
    sock.settimeout(0.5)
    while not stop.is_set():
        try:
            if not sock.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def hostile_large_frames(port, stop, _):
    body = '<VNX source="large">' + "x" * (1 << 20) + "</VNX>"
    while not stop.is_set():
        try:
            with socket.create_connection((HOST, port), timeout=5) as sock:
                threading.Thread(target=drain, args=(sock, stop), daemon=True).start()
                while not stop.is_set():
                    sock.sendall(frame(body))
        except OSError:
            stop.wait(0.2)


def hostile_announce_16mib(port, stop, _):
    sockets = []
    for _ in range(20):
        try:
            sock = socket.create_connection((HOST, port), timeout=5)
            sock.sendall(struct.pack("<I", 16 << 20) + b"<VNX sou")
            sockets.append(sock)
        except OSError:
            pass
    stop.wait()
    for sock in sockets:
        sock.close()


def hostile_sources(port, stop, _):
    try:
        with socket.create_connection((HOST, port), timeout=5) as sock:
            threading.Thread(target=drain, args=(sock, stop), daemon=True).start()
            for i in range(20000):
                if stop.is_set():
                    break
                sock.sendall(frame(f'<VNX source="{"S" * 1000}{i}" dest="nobody"><Nothing /></VNX>'))
            stop.wait()
    except OSError:
        pass


def hostile_subscriptions(port, stop, _):
    closed = [free_port() for _ in range(100)]
    for receiver_port in closed:
        if stop.is_set():
            return
        try:
            # They lapse after a minute, so that the figures at rest after a default run do not count them.
            subscribe(port, receiver_port, timeout=60)
        except (OSError, http.client.HTTPException):
            pass


def hostile_putfile(port, stop, _):
    part = "A" * (1 << 20)
    k = 0
    while not stop.is_set():
        try:
            with socket.create_connection((HOST, port), timeout=5) as sock:
                threading.Thread(target=drain, args=(sock, stop), daemon=True).start()
                while not stop.is_set():
                    k += 1
                    sock.sendall(frame(f'<VNX source="put" dest="{DEVICE}"><PutFile name="bomb{k % 50}.bin" num="{k % 4096}"'
                                       f' total="4096" filetype="BACKUP">{part}</PutFile></VNX>'))
                    sock.sendall(frame(f'<VNX source="put" dest="{DEVICE}"><PutFile name="past{k}.bin" num="5000"'
                                       f' total="9000" filetype="BACKUP">x</PutFile></VNX>'))
        except OSError:
            stop.wait(0.2)


def make_gzip_bomb(path, gib=1):
    """A backup-named tar.gz whose one member expands to gib GiB of zeros (about 1 MB per GiB on disk)."""
    with open(path, "wb") as out:
        with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as zipped:
            info = tarfile.TarInfo("Config/failsafe.xml")
            info.size = gib << 30
            zipped.write(info.tobuf(format=tarfile.USTAR_FORMAT))
            zeros = bytes(1 << 20)
            for _ in range(gib << 10):
                zipped.write(zeros)
            zipped.write(bytes(1024))


def hostile_gzip_bomb(port, stop, bomb_name):
    while not stop.is_set():
        try:
            with socket.create_connection((HOST, port), timeout=5) as sock:
                sock.sendall(frame(f'<VNX source="bomb" dest="{DEVICE}"><Commands><Command CommandType="RestoreBackUp"'
                                   f' FileName="{bomb_name}" /></Commands></VNX>'))
                sock.settimeout(60)
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not stop.is_set():
                    if b"BackUpNotification" in read_frame(sock):
                        break
        except (OSError, ConnectionError):
            pass
        stop.wait(30)


def hostile_burst(port, stop, _):
    while not stop.is_set():
        threads = [threading.Thread(target=lambda: _quiet(http_get, port, "getstatus", 10)) for _ in range(200)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        stop.wait(20)


def _quiet(function, *args):
    try:
        function(*args)
    except (OSError, http.client.HTTPException):
        pass


def hostile_idle(ports, stop, _):
    sockets = []
    for port in ports:
        for _ in range(50):
            try:
                sockets.append(socket.create_connection((HOST, port), timeout=5))
            except OSError:
                pass
    stop.wait()
    for sock in sockets:
        sock.close()


def hostile_live_never_read(port, stop, _):
    try:
        with socket.create_connection((HOST, port), timeout=5) as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(b"GET /getlive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            stop.wait()
    except OSError:
        pass


def hostile_half_close(port, stop, _):
    while not stop.is_set():
        try:
            with socket.create_connection((HOST, port), timeout=5) as sock:
                sock.sendall(b"GET /getstatus HTTP/1.0\r\n\r\n")
                sock.shutdown(socket.SHUT_WR)
                while sock.recv(65536):
                    pass
        except OSError:
            pass
        stop.wait(0.1)


# The hostile clients by name, with the service each one goes to.
HOSTILE = {
    "large-frames": (hostile_large_frames, "xml"),
    "announce-16mib": (hostile_announce_16mib, "xml"),
    "long-sources": (hostile_sources, "xml"),
    "subscriptions": (hostile_subscriptions, "http"),
    "putfile": (hostile_putfile, "xml"),
    "gzip-bomb": (hostile_gzip_bomb, "xml"),
    "burst": (hostile_burst, "http"),
    "idle": (hostile_idle, "both"),
    "live-never-read": (hostile_live_never_read, "http"),
    "half-close": (hostile_half_close, "http"),
}


# ---- the peer: a minimal XML-over-TCP server answering "ReqStatus" -------------------------------------------

def reference_server(status_text, listener, stop):
    """The peer's accept loop: every connection answered by a thread of this process."""
    answer_status = frame(status_text)
    answer_enum = frame(f'<VNX source="{DEVICE}"><AnaEnum id="{DEVICE}" /></VNX>')

    def serve(sock):
        with sock:
            try:
                while True:
                    message = read_frame(sock)
                    sock.sendall(answer_enum if b"ReqAnaEnum" in message else answer_status)
            except (OSError, ConnectionError):
                pass

    listener.settimeout(0.5)
    while not stop.is_set():
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        sock.settimeout(None)
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


def serve_notifications(receiver, stop, _kind):
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    stop.wait()
    receiver.shutdown()



class DemoProgram:
    """The Release program of a build on the demo layout, laid out in a temporary folder (prefix) with XML-over-TCP
    and HTTP on free ports of 127.0.0.1; prepare(root), when given, runs on the root before the start; cores, when
    given, are the only ones the program runs on. As in the demo, every pass of the scene shows its textured vehicles
    in new looks (scripts/scene-looks.sh, on looks_cores when given), so that every pass gives an incident."""

    def __init__(self, build, here, prefix, prepare=None, cores=None, looks_cores=None):
        self.program = os.path.join(build, "src/app/curbwarden")
        scenegen = os.path.join(build, "tools/scenegen/scenegen")
        if not os.access(self.program, os.X_OK):
            sys.exit(f"no application in {build} (cmake --build {build})")
        self.cores = cores
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.work, "root")
        self.xml_port, self.http_port = free_port(), free_port()
        scene = os.path.join(here, "tests/fixtures/scenes/demo_stop.scene")
        subprocess.run(["bash", os.path.join(here, "scripts/demo-root.sh"), self.root, scenegen, scene,
                        str(self.xml_port), "source", "real", str(self.http_port)], check=True,
                       stdout=subprocess.DEVNULL)
        if prepare is not None:
            prepare(self.root)
        self.output = None
        self.app = None
        self.looks = subprocess.Popen(["bash", os.path.join(here, "scripts/scene-looks.sh"), self.root, scenegen, scene],
                                      preexec_fn=(lambda: os.sched_setaffinity(0, looks_cores)) if looks_cores else None)
        # The scene's first render moves aside under a link before the platform may read it.
        while not os.path.islink(os.path.join(self.root, "scene")) and self.looks.poll() is None:
            time.sleep(0.05)

    def passes(self):
        """Passes of the scene begun so far (the platform records each in its capture log)."""
        try:
            with open(os.path.join(self.root, "var/log/vuro/capture.log")) as f:
                return sum(" pass " in line and " begins" in line for line in f)
        except OSError:
            return 0

    def start(self):
        """Starts the program; returns its process once both services answer (ends the script otherwise)."""
        cores = self.cores
        self.output = open(os.path.join(self.work, "curbwarden.out"), "wb")
        self.app = subprocess.Popen([os.path.abspath(self.program)], env=dict(os.environ, CURBWARDEN_ROOT=self.root),
                                    stdout=self.output, stderr=subprocess.STDOUT,
                                    preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                if http_get(self.http_port, "getstatus", 2):
                    with socket.create_connection((HOST, self.xml_port), timeout=2):
                        return self.app
            except (OSError, http.client.HTTPException):
                pass
            if self.app.poll() is not None:
                self.looks.terminate()
                sys.exit(f"the application ended with {self.app.returncode}; see {self.work}/curbwarden.out")
            time.sleep(0.2)
        self.stop()
        sys.exit("the application did not answer on 127.0.0.1")

    def stop(self):
        """Stops the program with SIGTERM (killed after 60 s) and the looks' renderer, and removes the folder."""
        self.looks.terminate()
        self.looks.wait()
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                print(f"application exit status {self.app.wait(60)}")
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
                print("application killed: it did not stop within 60 s")
        if self.output is not None:
            self.output.close()
        subprocess.run(["rm", "-rf", self.work])


def socket_queues(port):
    """Bytes the kernel holds in the send and receive queues of the established connections to a local port."""
    send = receive = 0
    with open("/proc/net/tcp") as f:
        for line in f.read().splitlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                tx, rx = fields[4].split(":")
                send, receive = send + int(tx, 16), receive + int(rx, 16)
    return send, receive


def processor_use(pid):
    """Seconds of processor time and minor page faults of a process so far."""
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), int(fields[7])


def frames_mode(pid, port, figures, kinds, repeat):
    """Six clients send 16 MiB frames at once; prints what the program grew by, kept and spent."""
    size = 16 << 20
    head = f'<VNX source="tree" dest="{DEVICE}">'
    texts = {
        "elements": head + "<a/>" * ((size - len(head) - 6) // 4) + "</VNX>",
        "attributes": head + "<A" + ' a=""' * ((size - len(head) - 10) // 5) + "/></VNX>",
        "junk": head + '<Junk data="' + "j" * (size - len(head) - 22) + '" /></VNX>',
    }
    answered = []

    def client(kind):
        with socket.create_connection((HOST, port)) as sock:
            for _ in range(repeat):
                sock.sendall(frame(texts[kind]))
            sock.sendall(frame(f'<VNX source="tree" dest="{DEVICE}"><ReqState /></VNX>'))
            sock.settimeout(300)
            while b"<State" not in read_frame(sock):
                pass
            answered.append(kind)

    base = figures.sample().get("VmRSS", 0)
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")  # VmHWM from now on
    spent, faults = processor_use(pid)
    start = time.monotonic()
    threads = [threading.Thread(target=client, args=(kind,), daemon=True) for kind in kinds]
    for t in threads:
        t.start()
    peak, unread = base, 0
    while any(t.is_alive() for t in threads):
        peak = max(peak, figures.sample().get("VmRSS", 0))
        unread = max(unread, socket_queues(port)[1])
        time.sleep(0.05)
    took = time.monotonic() - start
    spent, faults = (now - before for now, before in zip(processor_use(pid), (spent, faults)))
    peak = max(peak, figures.sample().get("VmHWM", 0))
    time.sleep(5)
    after = figures.sample().get("VmRSS", 0)
    print(f"mode frames: {len(kinds)} clients ({', '.join(kinds)}), {repeat} frames of 16 MiB each;"
          f" {len(answered)} answered in {took:.1f} s, {spent:.1f} s of processor time, {faults} page faults")
    print(f"RSS before {base / 1024:.1f} MB, peak growth {(peak - base) / 1024:.1f} MB,"
          f" still held 5 s after {(after - base) / 1024:.1f} MB;"
          f" most held unread by the kernel {unread / 1048576:.1f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release", help="Release build folder")
    parser.add_argument("--mode", choices=["soak", "memory", "frames"], default="soak")
    parser.add_argument("--duration", type=float, default=180.0, help="seconds of load (default 180)")
    parser.add_argument("--clients", type=int, default=4, help="well-behaved clients of each kind (soak)")
    parser.add_argument("--xml-clients", type=int, default=50, help="XML-over-TCP clients (memory mode)")
    parser.add_argument("--clients-per-process", type=int, default=0,
                        help="well-behaved clients a process (default: 1 for those that ask without pause, 10 for"
                             " the memory mode's XML clients, which ask every 10 ms)")
    # The demo scene's first incident comes about 100 s after the start and brings the overlays: the simulated
    # platform's overlay service, which runs inside the process on a PC, then keeps its surfaces (about 7 MB).
    parser.add_argument("--settle", type=float, default=150.0,
                        help="seconds after the start before the figures 'at start' (default 150)")
    parser.add_argument("--rest", type=float, default=30.0, help="seconds after the load before the figures at rest")
    cores = os.cpu_count() or 1
    halves = cores >= 4
    parser.add_argument("--server-cpus", default=f"0-{cores // 2 - 1}" if halves else "none",
                        help="cores of the program and the peer (default the first half from 4 cores on)")
    parser.add_argument("--client-cpus", default=f"{cores // 2}-{cores - 1}" if halves else "none",
                        help="cores of the client processes (default the second half from 4 cores on)")
    parser.add_argument("--hostile", default="all",
                        help="comma-separated hostile clients of the soak (default all): " + ", ".join(HOSTILE))
    parser.add_argument("--no-well-behaved", action="store_true", help="hostile clients only (soak)")
    parser.add_argument("--frame-kinds", default="elements,elements,elements,elements,attributes,attributes",
                        help="the frames' kinds, one client each (frames): elements, attributes, junk")
    parser.add_argument("--repeat", type=int, default=4, help="frames each client sends (frames)")
    args = parser.parse_args()
    chosen = list(HOSTILE) if args.hostile == "all" else [h for h in args.hostile.split(",") if h]
    unknown = [h for h in chosen if h not in HOSTILE]
    if unknown:
        sys.exit(f"unknown hostile clients: {', '.join(unknown)}")
    server_cores, client_cores = cpu_list(args.server_cpus), cpu_list(args.client_cpus)
    # Clients that ask without pause get a process each; those that ask every 10 ms share one ten at a time.
    unpaced = args.clients_per_process or 1
    paced = args.clients_per_process or 10

    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(f"load average before (uptime): {load_average()} on {cores} cores")
    print(f"program and peer pinned to cores {args.server_cpus}, client processes to cores {args.client_cpus}"
          if server_cores or client_cores else "nothing pinned (fewer than 4 cores, or 'none')")
    bomb_name = "BACKUP_KWX_ORBITANE_" + DEVICE + "_20260101_000000.tar.gz"

    def prepare(root):
        backups = os.path.join(root, "usr/local/packages/curbwarden/Workdir/BackUp/Manual")
        os.makedirs(backups, exist_ok=True)
        if args.mode == "soak" and "gzip-bomb" in chosen:
            make_gzip_bomb(os.path.join(backups, bomb_name))

    demo = DemoProgram(args.build, here, "curbwarden-soak.", prepare, server_cores, client_cores)
    work, xml_port, http_port = demo.work, demo.xml_port, demo.http_port
    app = demo.start()
    figures = ProgramFigures(app.pid)
    processes = []
    peer_server = None
    stop = FORK.Event()
    try:
        early_wait = min(20.0, args.settle)
        time.sleep(early_wait)
        early = figures.sample()
        time.sleep(args.settle - early_wait)
        start = figures.sample()
        start_regions = figures.largest_anonymous()
        if args.mode == "frames":
            frames_mode(app.pid, xml_port, figures, args.frame_kinds.split(","), args.repeat)
            return

        xml_count = args.xml_clients if args.mode == "memory" else args.clients
        period = 0.010 if args.mode == "memory" else 0.0
        kinds = {name: Kind(name) for name in ("XML ReqStatus", "HTTP getstatus", "HTTP getsnap", "HTTP notifications")}
        peer_kind = Kind("XML ReqStatus (peer)")

        def grouped(label, targets, size=unpaced):
            for first in range(0, len(targets), size):
                processes.append(ClientProcess(f"{label} {first // size + 1}", targets[first:first + size],
                                               client_cores, stop))

        # The peer: the same XML clients against the reference server, in the same load.
        peer = socket.socket()
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        peer.bind((HOST, 0))
        peer.listen(256)
        peer_port = peer.getsockname()[1]
        status_text = f'<VNX source="{DEVICE}" dest="x"><Status>' + "<Tag />" * 40 + "</Status></VNX>"
        peer_server = ClientProcess("peer server", [(reference_server, (status_text, peer), ())], server_cores, stop)

        well_behaved = not (args.mode == "soak" and args.no_well_behaved)
        receiver = None
        if well_behaved:
            xml_size = paced if period else unpaced
            grouped("XML ReqStatus", [(xml_status_client, (xml_port, i), (kinds["XML ReqStatus"], period, DEVICE))
                                      for i in range(xml_count)], xml_size)
            grouped("peer clients", [(xml_status_client, (peer_port, i), (peer_kind, period, DEVICE))
                                     for i in range(xml_count)], xml_size)
            grouped("HTTP getstatus", [(http_client, (http_port, "getstatus"), (kinds["HTTP getstatus"],))
                                       for _ in range(args.clients)])
        if args.mode == "soak":
            if well_behaved:
                grouped("HTTP getsnap", [(http_client, (http_port, "getsnap"),
                                          (kinds["HTTP getsnap"], lambda b: b[:2] == b"\xff\xd8"))
                                         for _ in range(args.clients)])
                receiver = NotificationReceiver(kinds["HTTP notifications"])
                processes.append(ClientProcess("HTTP notifications", [
                    (serve_notifications, (receiver,), (kinds["HTTP notifications"],))], client_cores, stop))
            ports = {"xml": xml_port, "http": http_port, "both": (xml_port, http_port)}
            for name in chosen:
                hostile, service = HOSTILE[name]
                processes.append(ClientProcess(f"hostile {name}", [(hostile, (ports[service],), (bomb_name,))],
                                               client_cores, stop))
        hostile_count = sum(p.label.startswith("hostile ") for p in processes)

        peak_rss, peak_threads, peak_fds = 0, 0, 0
        peer_server.start()
        for process in processes:
            process.start()
        peer.close()  # the peer's process holds it now
        if receiver is not None:
            receiver.server_close()  # so does the receiver's
            if not subscribe(http_port, receiver.server_address[1]):
                print("THE SUBSCRIPTION WAS REFUSED: the subscriber's figure below is not the program's")
        load_start = time.monotonic()
        passes_before = demo.passes()
        program_cpu = cpu_seconds(app.pid)
        for process in processes + [peer_server]:
            process.mark()
        while time.monotonic() - load_start < args.duration and app.poll() is None:
            now = figures.sample()
            peak_rss = max(peak_rss, now.get("VmRSS", 0))
            peak_threads = max(peak_threads, now.get("Threads", 0))
            peak_fds = max(peak_fds, now.get("fds", 0))
            time.sleep(0.25)
        elapsed = time.monotonic() - load_start
        passes_during = demo.passes() - passes_before
        for process in processes + [peer_server]:
            process.measure(elapsed)
        program_end = cpu_seconds(app.pid)
        program_cores = (program_end - program_cpu) / elapsed if program_end is not None else None
        stop.set()
        for process in processes + [peer_server]:
            process.collect()
        if app.poll() is not None:
            print(f"THE APPLICATION ENDED during the load with {app.returncode}; see {work}/curbwarden.out")
        time.sleep(args.rest)
        rest = figures.sample()
        rest_regions = figures.largest_anonymous()
        rest_threads = figures.thread_names()

        print(f"mode {args.mode}: {elapsed:.0f} s of load, {xml_count if well_behaved else 0} XML clients"
              f"{' every 10 ms' if period else ''}, {args.clients if well_behaved else 0} HTTP getstatus clients"
              + (f", {args.clients} snapshot clients, 1 subscriber and hostile clients:"
                 f" {', '.join(chosen) or 'none'}" if args.mode == "soak" else "")
              + f"; {len(processes) - hostile_count} well-behaved client processes, {hostile_count} hostile")
        print("well-behaved clients (successful answers only):")
        for kind in kinds.values():
            if args.mode == "soak" or kind.latencies or kind.failures:
                print(kind.line(elapsed))
        print(peer_kind.line(elapsed) + "   <- reference server beside the program, same clients, same load")
        if receiver is not None:
            print(f"  the scene's passes begun during the load: {passes_during} (each gives an incident about 100 s"
                  f" in; the subscriber's notifications by path above)")
        fmt = lambda cores: "-" if cores is None else f"{cores:.2f}"
        print(f"processor use over the load (cores): program {fmt(program_cores)},"
              f" peer server {fmt(peer_server.cores)}")
        for title, chosen_processes in (("well-behaved", [p for p in processes if not p.label.startswith("hostile ")]),
                                        ("hostile", [p for p in processes if p.label.startswith("hostile ")])):
            if not chosen_processes:
                continue
            used = [p for p in chosen_processes if p.cores is not None]
            busiest = max(used, key=lambda p: p.cores, default=None)
            print(f"  {title} client processes: {sum(p.cores for p in used):.2f} cores in {len(chosen_processes)},"
                  f" busiest {busiest.label} {fmt(busiest.cores if busiest else None)}")
            saturated = [p.label for p in used if p.cores > 0.9]
            if saturated and title == "well-behaved":
                print("  NOTE: busy over 90 % of the load, their figures may be the client's limit: "
                      + ", ".join(saturated))
        mb = lambda kb: f"{kb / 1024:.1f} MB"
        print(f"RSS {early_wait:.0f} s after the start {mb(early.get('VmRSS', 0))}, threads {early.get('Threads')},"
              f" descriptors {early.get('fds')}")
        peak = max(peak_rss, rest.get("VmHWM", 0))  # the kernel's high-water mark catches what sampling misses
        print(f"RSS   at start {mb(start.get('VmRSS', 0))}   peak under load {mb(peak)}"
              f"   at rest after {args.rest:.0f} s {mb(rest.get('VmRSS', 0))}"
              f" ({100.0 * (rest.get('VmRSS', 0) - start.get('VmRSS', 1)) / max(1, start.get('VmRSS', 1)):+.1f} %)")
        print(f"RSS at start: {mb(start.get('RssAnon', 0))} anonymous + {mb(start.get('RssFile', 0))} files;"
              f" at rest: {mb(rest.get('RssAnon', 0))} anonymous + {mb(rest.get('RssFile', 0))} files")
        print(f"threads at start {start.get('Threads')}  peak {peak_threads}  at rest {rest.get('Threads')}")
        print(f"descriptors at start {start.get('fds')}  peak {peak_fds}  at rest {rest.get('fds')}")
        print("threads at rest by name: " + ", ".join(f"{name} {count}" for name, count in rest_threads))
        for title, regions in (("at start", start_regions), ("at rest", rest_regions)):
            print(f"largest anonymous regions {title}: " +
                  ", ".join(f"{r[0] / 1024:.1f} of {r[1] / 1024:.1f} MB {r[3]}" for r in regions))
        print(f"load average after (uptime): {load_average()}")
    finally:
        stop.set()
        for process in processes + ([peer_server] if peer_server is not None else []):
            if process.process.pid is not None and process.process.is_alive():
                process.process.kill()
                process.process.join()
        demo.stop()


if __name__ == "__main__":
    main()
