#!/usr/bin/env python3
"""A push endpoint for the data-push tests, on 127.0.0.1.

  push_endpoint.py --log FILE [--port N] [--tls DIR]      (DIR holds server.pem and server.key)

Prints the port it listens on as its first line. Each request is appended to FILE as one JSON line
(method, path, query, headers, body). Commands on stdin, one per line, change the next answers:
  status N      answer with status N (200 at start)
  refuse N K    the K-th request from now on, and every later request with the same body, get status N
                (an endpoint that always refuses that one record); "refuse off" ends it
  wait S        wait S seconds before answering
  close         close the connection without an answer
  quit          stop
"""
import argparse
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = {"status": 200, "wait": 0.0, "close": False, "refuse": None, "countdown": 0, "refused": set()}
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        parsed = urllib.parse.urlsplit(self.path)
        entry = {
            "method": self.command,
            "path": parsed.path,
            "query": parsed.query,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        }
        with LOCK:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            status, wait, close = STATE["status"], STATE["wait"], STATE["close"]
            if STATE["refuse"] is not None:
                STATE["countdown"] -= 1
                if STATE["countdown"] == 0:
                    STATE["refused"].add(body)
                if body in STATE["refused"]:
                    status, close = STATE["refuse"], False
        if wait > 0:
            time.sleep(wait)
        if close:
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True


def commands(server):
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with LOCK:
            if words[0] == "status":
                STATE.update(status=int(words[1]), close=False)
            elif words[0] == "refuse":
                off = words[1] == "off"
                STATE.update(refuse=None if off else int(words[1]), countdown=0 if off else int(words[2]),
                             refused=set())
            elif words[0] == "wait":
                STATE["wait"] = float(words[1])
            elif words[0] == "close":
                STATE["close"] = True
            elif words[0] == "quit":
                break
        print("ok", flush=True)
    threading.Thread(target=server.shutdown, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls")
    args = parser.parse_args()
    ThreadingHTTPServer.allow_reuse_address = True
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls + "/server.pem", args.tls + "/server.key")
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=commands, args=(server,), daemon=True).start()
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    main()
