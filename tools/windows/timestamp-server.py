#!/usr/bin/env python3
"""An RFC 3161 time-stamp server for tests, answering on 127.0.0.1.

    timestamp-server.py CONFIG

Prints the port it listens on, then answers every POSTed time-stamp query
with the reply of `openssl ts -reply -config CONFIG` (the [tsa] section
names the signing certificate and key), until it is ended.
"""
import http.server
import subprocess
import sys
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.NamedTemporaryFile(suffix=".tsq") as q:
            q.write(query)
            q.flush()
            answer = subprocess.run(
                ["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", q.name,
                 "-out", "/dev/stdout"], capture_output=True)
        if answer.returncode != 0:
            sys.stderr.write(answer.stderr.decode(errors="replace"))
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
