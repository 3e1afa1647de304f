#!/usr/bin/env python3
"""The HTTP server of the Windows HTTP and update tests, on 127.0.0.1 only.

Usage: http_test_server.py DIRECTORY
Writes the chosen port to DIRECTORY/port when ready. Serves:
  /text /partial /missing /empty /long /truncated   fixed answers for the client tests
  POST /post          stores the body in DIRECTORY/post.bin and the request headers in post-headers.txt
  /files/NAME         the file DIRECTORY/files/NAME (404 when missing)
  /data/update.php?QUERY  appends QUERY to DIRECTORY/queries.txt and answers DIRECTORY/reply.xml
  /silent...          takes the request and never answers (the connection closes after two minutes)
  /quit               ends the server
The server also ends by itself after two minutes without requests."""
import http.server
import os
import sys
import threading
import time
import urllib.parse

DIRECTORY = sys.argv[1]
IDLE_LIMIT = 120
last_request = time.monotonic()

FIXED = {
    "/text": (200, b"Hello from the test server"),
    "/partial": (206, b"partial body"),
    "/missing": (404, b"not here"),
    "/empty": (200, b""),
    "/long": (200, b"0123456789" * 100),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global last_request
        last_request = time.monotonic()
        url = urllib.parse.urlsplit(self.path)
        if url.path in FIXED:
            self.answer(*FIXED[url.path])
        elif url.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 500)
            self.wfile.flush()
            self.close_connection = True
        elif url.path.startswith("/files/"):
            name = os.path.basename(urllib.parse.unquote(url.path[len("/files/"):]))
            path = os.path.join(DIRECTORY, "files", name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.answer(200, f.read())
            else:
                self.answer(404, b"no such file")
        elif url.path == "/data/update.php":
            with open(os.path.join(DIRECTORY, "queries.txt"), "a") as f:
                f.write(url.query + "\n")
            path = os.path.join(DIRECTORY, "reply.xml")
            body = open(path, "rb").read() if os.path.isfile(path) else b""
            self.answer(200, body, "text/xml")
        elif url.path.startswith("/silent"):
            time.sleep(IDLE_LIMIT)
            self.close_connection = True
        elif url.path == "/quit":
            self.answer(200, b"bye")
            threading.Thread(target=self.server.shutdown).start()
        else:
            self.answer(404, b"unknown")

    def do_POST(self):
        global last_request
        last_request = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(os.path.join(DIRECTORY, "post.bin"), "wb") as f:
            f.write(body)
        with open(os.path.join(DIRECTORY, "post-headers.txt"), "w") as f:
            f.write("%s %s\n%s" % (self.command, self.path, self.headers))
        self.answer(200, b"stored %d" % len(body))


def watch_idle(server):
    while time.monotonic() - last_request < IDLE_LIMIT:
        time.sleep(1)
    server.shutdown()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=watch_idle, args=(server,), daemon=True).start()
    port_file = os.path.join(DIRECTORY, "port")
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
