#!/usr/bin/env python3
"""What the status answer costs the running program (not a test).

For each Release build given (several builds run one after the other in the same run, so their figures compare),
lays out the demo root in a temporary folder, starts the program there with XML-over-TCP and HTTP on free ports of
127.0.0.1, and stops it at the end. It prints the load average before and after each build, and:

  reqstatus   N XML-over-TCP clients ask "ReqStatus" again as soon as each answer comes. The processing thread is the
              program's thread (present before the clients) whose CPU time grows most beyond what it spends idle over
              as long; its CPU time per answer is the figure (from /proc/<pid>/task/<tid>/schedstat, nanoseconds).
              Its peer, in the same run: nginx (bench/nginx-peer.conf, one worker process on the program's cores)
              serving a file of the status answer's bytes to as many clients, each asking it again over its
              keep-alive connection as soon as the answer comes; its worker's CPU time per answer beside the
              program's (and all its threads', the connections' receive and send threads included), and the
              processing thread's ratio to it.
  getconfig   R clients ask "GetConfig" again as soon as each answer comes while one more client polls "ReqStatus":
              the configuration answers per second, the poller's waits (median, 99th percentile, longest) and the
              program's CPU time (all its threads, child processes not counted) over the measure.

  bench/status_cost.py [--build build/release ...] [--clients 8] [--readers 120] [--seconds 10] [--program-cpus 0]
  bench/status_cost.py --callgrind 500 [--build build/release ...] [--clients 4]

--callgrind N runs each build's program under valgrind's callgrind instead, collecting only inside the processing
thread's passes (VnxProcessingLoop::Pass), and has the clients ask "ReqStatus" 50 times each, then N times each
counted: the instructions of those passes per answer, which do not vary with the machine's load as times do.

--program-cpus pins the program (and the children it starts) to those cores, a taskset-style list ("0", "0-1"):
a camera's few cores, or a busy machine, where the other helpers' load varies too much to compare.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import (DEVICE, HOST, DemoProgram, cpu_list, cpu_seconds, frame, free_port, load_average,  # noqa: E402
                  read_exactly, read_frame)


def thread_cpu_ns(pid):
    """CPU nanoseconds of each thread of the process, by thread id."""
    times = {}
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    times[int(tid)] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    except OSError:
        pass
    return times


class Asker:
    """One XML-over-TCP client that asks a command and waits for the answer of its kind, again and again."""

    def __init__(self, port, source):
        self.source = source
        self.sock = socket.create_connection((HOST, port), timeout=60)
        self.sock.sendall(frame(f'<VNX source="{source}"><ReqAnaEnum /></VNX>'))
        while b"AnaEnum" not in read_frame(self.sock):
            pass

    def ask(self, command, kind):
        """The answer's text."""
        self.sock.sendall(frame(f'<VNX source="{self.source}" dest="{DEVICE}"><{command} /></VNX>'))
        marker = f"<{kind}".encode()
        while True:
            message = read_frame(self.sock)
            if marker in message and f'dest="{self.source}"'.encode() in message:
                return message

    def close(self):
        self.sock.close()


class PageAsker:
    """One HTTP client asking a page again and again over its keep-alive connection."""

    def __init__(self, port, page):
        self.sock = socket.create_connection((HOST, port), timeout=60)
        self.request = f"GET /{page} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode()
        self.pending = b""

    def ask(self, command, kind):
        """The answer's body, read whole (by its Content-Length); command and kind are the XML askers' own."""
        self.sock.sendall(self.request)
        while b"\r\n\r\n" not in self.pending:
            piece = self.sock.recv(65536)
            if not piece:
                raise ConnectionError("closed")
            self.pending += piece
        head, _, rest = self.pending.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            raise ConnectionError(head.split(b"\r\n")[0].decode(errors="replace"))
        length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        body = rest[:length]
        if len(body) < length:
            self.pending = b""
            self.sock.settimeout(60)
            body += read_exactly(self.sock, length - len(body))
        else:
            self.pending = rest[length:]
        return body

    def close(self):
        self.sock.close()


class Askers:
    """count clients, each asking command again as soon as the answer of kind comes; the answers and their waits.
    connect makes one client of its name (an Asker by default)."""

    def __init__(self, port, count, prefix, command, kind, connect=Asker):
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.answers = 0
        self.waits = []
        self.last = None  # an answer's text
        self.threads = [threading.Thread(target=self.loop, args=(connect, port, f"{prefix}{i:04d}", command, kind),
                                         daemon=True)
                        for i in range(count)]
        for t in self.threads:
            t.start()

    def loop(self, connect, port, source, command, kind):
        try:
            asker = connect(port, source)
        except OSError:
            return
        try:
            while not self.stopping.is_set():
                started = time.monotonic()
                answer = asker.ask(command, kind)
                with self.lock:
                    self.answers += 1
                    self.waits.append(time.monotonic() - started)
                    self.last = answer
        except (OSError, ConnectionError):
            pass
        finally:
            asker.close()

    def answered(self):
        with self.lock:
            return self.answers

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(timeout=60)


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * fraction))] if values else float("nan")


class NginxPeer:
    """nginx serving one page of the given bytes on 127.0.0.1 at a free port, one worker process on the given cores
    (any when none), keep-alive on; stopped by stop(), which removes its folder."""

    def __init__(self, here, page, body, cores):
        self.work = tempfile.mkdtemp(prefix="curbwarden-nginx.")
        os.chmod(self.work, 0o755)  # workers run as an unprivileged user and read the page from here
        for folder in ("www", "tmp", "logs"):
            os.mkdir(os.path.join(self.work, folder))
        with open(os.path.join(self.work, "www", page), "wb") as f:
            f.write(body)
        self.port = free_port()
        with open(os.path.join(here, "bench/nginx-peer.conf")) as f:
            conf = f.read()
        for field, value in (("@WORK@", self.work), ("@WORKERS@", "1"), ("@PORT@", str(self.port)),
                             ("@KEEPALIVE@", "65")):
            conf = conf.replace(field, value)
        with open(os.path.join(self.work, "nginx.conf"), "w") as f:
            f.write(conf)
        self.master = subprocess.Popen(["nginx", "-p", self.work, "-c", os.path.join(self.work, "nginx.conf"), "-e",
                                        os.path.join(self.work, "logs/error.log")],
                                       preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
        self.worker = None
        deadline = time.monotonic() + 30
        while self.worker is None and time.monotonic() < deadline and self.master.poll() is None:
            try:
                with open(f"/proc/{self.master.pid}/task/{self.master.pid}/children") as f:
                    children = f.read().split()
                if children:
                    with socket.create_connection((HOST, self.port), timeout=2):
                        self.worker = int(children[0])
            except OSError:
                time.sleep(0.1)
        if self.worker is None:
            self.stop()
            sys.exit(f"nginx did not serve on 127.0.0.1:{self.port}")

    def stop(self):
        if self.master.poll() is None:
            self.master.send_signal(signal.SIGQUIT)
            try:
                self.master.wait(30)
            except subprocess.TimeoutExpired:
                self.master.kill()
                self.master.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def process_cpu_ns(pid):
    """CPU nanoseconds of a single-threaded process (nginx's worker); 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def measure_nginx(here, body, clients, seconds, cores):
    """nginx's worker's CPU per answer, clients asking a page of body's bytes over keep-alive connections."""
    if shutil.which("nginx") is None:
        print("  nginx      not installed (bash scripts/install-deps.sh): no peer figure")
        return float("nan")
    peer = NginxPeer(here, "status", body, cores)
    try:
        askers = Askers(peer.port, clients, "", "status", "", connect=lambda port, _: PageAsker(port, "status"))
        time.sleep(1.0)  # connected and under way
        start_count = askers.answered()
        before = process_cpu_ns(peer.worker)
        started = time.monotonic()
        time.sleep(seconds)
        spent = process_cpu_ns(peer.worker) - before
        elapsed = time.monotonic() - started
        answers = askers.answered() - start_count
        askers.stop()
    finally:
        peer.stop()
    per_answer_us = spent / 1000.0 / answers if answers else float("nan")
    print(f"  nginx      {clients} clients: {answers / elapsed:9.1f} answers/s; its worker: "
          f"{per_answer_us:6.1f} us of CPU per answer ({spent / 1e6:.0f} ms over {answers} answers of "
          f"{len(body)} bytes, keep-alive)")
    return per_answer_us


def measure_reqstatus(pid, port, clients, seconds):
    """The processing thread's CPU per answer, and an answer's text."""
    before_idle = thread_cpu_ns(pid)
    time.sleep(seconds)
    after_idle = thread_cpu_ns(pid)
    askers = Askers(port, clients, "status", "ReqStatus", "Status")
    time.sleep(1.0)  # connected and under way
    start_count = askers.answered()
    before = thread_cpu_ns(pid)
    started = time.monotonic()
    time.sleep(seconds)
    after = thread_cpu_ns(pid)
    elapsed = time.monotonic() - started
    answers = askers.answered() - start_count
    askers.stop()
    best, best_extra, whole = None, 0, 0
    for tid in after:
        # Threads made for the clients (their connections' receive and send threads) count whole.
        idle = after_idle[tid] - before_idle[tid] if tid in before_idle and tid in after_idle else 0
        extra = (after[tid] - before.get(tid, 0)) - idle
        whole += extra
        if tid in before_idle and extra > best_extra:
            best, best_extra = tid, extra
    per_answer_us = best_extra / 1000.0 / answers if answers else float("nan")
    print(f"  reqstatus  {clients} clients: {answers / elapsed:9.1f} answers/s; processing thread {best}: "
          f"{per_answer_us:6.1f} us of CPU per answer ({best_extra / 1e6:.0f} ms beyond idle over {answers} answers); "
          f"all threads {whole / 1000.0 / answers if answers else float('nan'):6.1f} us")
    return per_answer_us, askers.last


def measure_getconfig(pid, port, readers, seconds):
    configs = Askers(port, readers, "reader", "GetConfig", "Config")
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and configs.answered() < readers:
        time.sleep(0.1)
    start_count = configs.answered()
    poller = Askers(port, 1, "poller", "ReqStatus", "Status")
    cpu_before = cpu_seconds(pid)
    started = time.monotonic()
    time.sleep(seconds)
    poller.stop()
    elapsed = time.monotonic() - started
    answered = configs.answered() - start_count
    cpu = (cpu_seconds(pid) or 0.0) - (cpu_before or 0.0)
    configs.stop()
    waits = poller.waits
    longest = max(waits) if waits else float("nan")
    print(f"  getconfig  {readers} readers: {answered / elapsed:9.1f} configurations/s; the poller's ReqStatus "
          f"waited p50 {percentile(waits, 0.5) * 1000:7.1f} ms, p99 {percentile(waits, 0.99) * 1000:7.1f} ms, "
          f"longest {longest * 1000:7.1f} ms over {len(waits)} answers; program CPU {cpu:.1f} s over {elapsed:.1f} s "
          f"({cpu * 1000 / answered if answered else float('nan'):.2f} ms per configuration)")


def callgrind_build(build, here, args):
    """The processing thread's instructions per "ReqStatus" answer, the program run under callgrind."""
    demo = DemoProgram(build, here, "curbwarden-status.", cores=cpu_list(args.program_cpus) or None)
    counts = os.path.join(demo.work, "callgrind.out")
    wrapper = os.path.join(demo.work, "under-callgrind")
    with open(wrapper, "w") as f:
        f.write(f"#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file={counts} "
                f"--toggle-collect='VnxProcessingLoop::Pass*' {os.path.abspath(demo.program)}\n")
    os.chmod(wrapper, 0o755)
    demo.program = wrapper
    app = demo.start()
    try:
        askers = [Asker(demo.xml_port, f"status{i:04d}") for i in range(args.clients)]

        def ask(times):
            threads = [threading.Thread(target=lambda a=a: [a.ask("ReqStatus", "Status") for _ in range(times)])
                       for a in askers]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        ask(50)
        subprocess.run(["callgrind_control", "--zero", str(app.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        ask(args.callgrind)
        subprocess.run(["callgrind_control", "--dump=asks", str(app.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for a in askers:
            a.close()
        with open(counts + ".1") as f:
            summary = next(int(line.split()[1]) for line in f if line.startswith("summary:"))
        answers = args.callgrind * args.clients
        print(f"{build}: {summary / answers:,.0f} instructions of the processing thread per answer "
              f"({summary:,} over {answers} answers, {args.clients} clients)")
    finally:
        demo.stop()


def run_build(build, here, args):
    demo = DemoProgram(build, here, "curbwarden-status.", cores=cpu_list(args.program_cpus) or None)
    app = demo.start()
    try:
        time.sleep(3)
        print(f"{build} (load average {load_average()})")
        per_answer_us, answer = measure_reqstatus(app.pid, demo.xml_port, args.clients, args.seconds)
        measure_getconfig(app.pid, demo.xml_port, args.readers, args.seconds)
    finally:
        demo.stop()
    # Run alone, after the program has stopped, on the same cores.
    if answer:
        nginx_us = measure_nginx(here, answer, args.clients, args.seconds, cpu_list(args.program_cpus) or None)
        ratio = per_answer_us / nginx_us if nginx_us else float("nan")
        print(f"  reqstatus / nginx: {ratio:.2f} (CPU per answer, the processing thread against nginx's worker)")
    print(f"  load average after: {load_average()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", help="Release build folder (repeat to compare builds)")
    parser.add_argument("--clients", type=int, default=8, help="ReqStatus clients (default 8)")
    parser.add_argument("--readers", type=int, default=120, help="GetConfig clients (default 120)")
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds of each measure (default 10)")
    parser.add_argument("--program-cpus", default="none", help="cores the program runs on (default none: any)")
    parser.add_argument("--callgrind", type=int, default=0, metavar="N",
                        help="count the processing thread's instructions over N answers per client instead")
    args = parser.parse_args()
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    pinned = f"; the program on cores {args.program_cpus}" if args.program_cpus != "none" else ""
    print(f"load average before: {load_average()} on {os.cpu_count()} cores{pinned}")
    if args.callgrind and shutil.which("callgrind_control") is None:
        sys.exit("valgrind is not installed")
    for build in args.build or ["build/release"]:
        (callgrind_build if args.callgrind else run_build)(build, here, args)


if __name__ == "__main__":
    main()
