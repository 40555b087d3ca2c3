#!/usr/bin/env python3
"""A local stand-in for the transcription service, for tests only.

Serves HTTPS on 127.0.0.1 with a throwaway CA made per run, answers each "METHOD /path" with
the next reply of its scenario, and logs every request it receives as one JSON line.

Scenario (JSON): {"routes": {"POST /api/v1/chat/completions": [reply, ...], ...}}
A reply holds any of:
  status       HTTP status (default 200)
  headers      {"Retry-After": "5", ...}
  body         text of the body
  bodyBytes    a body of this many "x" bytes instead
  length       "declared" (default), "omit" (the body ends when the connection closes),
               or a number sent as Content-Length whatever the body is
  delay        seconds to wait before answering
  trickle      {"bytes": n, "interval": s}: the body in chunks of n bytes, s seconds apart
  close        true: close the connection without any answer
  redirect     a path: answer 302 with Location on this service
  repeat       true: this reply stays; it answers every later request too
A request with no reply left gets 599 "no reply left", so a test sees the surprise.

Readiness: one line "READY port=<port>" on stdout once the socket listens. Files in --state:
ca.pem (the CA that signed the server), other-ca.pem (an unrelated CA), requests.jsonl.
"""

import argparse
import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HOST_NAME = "openrouter.test"


def run_openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(state, name, subject):
    run_openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)


def make_certificates(state):
    make_ca(state, "ca", "/CN=Kestrova Test CA")
    make_ca(state, "other-ca", "/CN=Kestrova Unrelated CA")
    with open(os.path.join(state, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:%s,IP:127.0.0.1\n" % HOST_NAME)
    run_openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + HOST_NAME, cwd=state)
    run_openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=state)


class Scenario:
    def __init__(self, document):
        self.lock = threading.Lock()
        self.routes = {key: list(replies) for key, replies in document.get("routes", {}).items()}

    def next_reply(self, key):
        with self.lock:
            replies = self.routes.get(key)
            if not replies:
                return {"status": 599, "body": "no reply left"}
            if replies[0].get("repeat"):
                return replies[0]
            return replies.pop(0)


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path
        open(path, "w").close()

    def write(self, entry):
        with self.lock:
            with open(self.path, "a") as log:
                log.write(json.dumps(entry) + "\n")
                log.flush()
                os.fsync(log.fileno())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs here, on the connection's own thread, so a client that refuses
        # the certificate never holds up the others.
        self.request.settimeout(60)
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, *args):
        pass

    def handle_one(self):
        target = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.log.write({
            "method": self.command,
            "path": target.path,
            "query": target.query,
            "rawTarget": self.path,
            "headerNames": list(self.headers.keys()),
            "headers": [[name, value] for name, value in self.headers.items()],
            "authorization": self.headers.get("Authorization"),
            "bodyLength": len(body),
            "body": body.decode("utf-8", errors="replace"),
            "bodyBase64": base64.b64encode(body).decode("ascii") if len(body) <= 65536 else None,
        })
        reply = self.server.scenario.next_reply(self.command + " " + target.path)
        self.answer(reply)

    do_GET = handle_one
    do_POST = handle_one
    do_PUT = handle_one
    do_DELETE = handle_one

    def answer(self, reply):
        self.close_connection = True
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if reply.get("close"):
            self.request.close()
            return
        status = int(reply.get("status", 200))
        headers = dict(reply.get("headers", {}))
        if "redirect" in reply:
            status = int(reply.get("status", 302))
            headers["Location"] = "https://%s%s" % (HOST_NAME, reply["redirect"])
        if "bodyBytes" in reply:
            body = b"x" * int(reply["bodyBytes"])
        else:
            body = reply.get("body", "").encode("utf-8")
        length = reply.get("length", "declared")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, str(value))
        if length == "declared":
            self.send_header("Content-Length", str(len(body)))
        elif length != "omit":
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        trickle = reply.get("trickle")
        try:
            if trickle:
                step = max(1, int(trickle.get("bytes", 1)))
                for start in range(0, len(body), step):
                    self.wfile.write(body[start:start + step])
                    self.wfile.flush()
                    if start == 0:
                        self.server.log.write({"event": "body-started"})
                    time.sleep(float(trickle.get("interval", 0.1)))
            else:
                self.wfile.write(body)
                self.wfile.flush()
        except OSError:
            # The client went away (a cancel, a refused size); that is its right.
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are expected here; keep stdout clean.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--scenario", required=True)
    arguments = parser.parse_args()

    make_certificates(arguments.state)
    with open(arguments.scenario) as scenario_file:
        scenario = Scenario(json.load(scenario_file))

    server = Server(("127.0.0.1", 0), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(os.path.join(arguments.state, "server.pem"),
                               os.path.join(arguments.state, "server.key"))
    server.scenario = scenario
    server.log = Log(os.path.join(arguments.state, "requests.jsonl"))
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
