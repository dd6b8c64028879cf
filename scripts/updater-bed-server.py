"""The updater bed's repository server: serves one folder on 127.0.0.1.

  updater-bed-server.py FOLDER THROTTLE_FILE STATE_FILE PORT_FILE

Picks a free port and writes it to PORT_FILE. Read before every request:
THROTTLE_FILE holds the bytes per second of a download (empty or 0: as fast
as possible); STATE_FILE, when present, says "off" (every request fails
with 503) or "corrupt" (packages are served with damaged bytes).
"""

import http.server
import os
import sys
import time

folder, throttle_file, state_file, port_file = sys.argv[1:5]


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, format, *args):
        sys.stderr.write("updater-bed-server: " + (format % args) + "\n")

    def do_GET(self):
        state = read(state_file)
        if state == "off":
            self.send_error(503, "repository switched off")
            return
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        if state == "corrupt" and path.endswith(".deb"):
            middle = len(body) // 2
            body = body[:middle] + bytes(b ^ 0xFF for b in body[middle:middle + 64]) + body[middle + 64:]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        rate = int(read(throttle_file) or "0")
        chunk = 16384
        for start in range(0, len(body), chunk):
            try:
                self.wfile.write(body[start:start + chunk])
            except (BrokenPipeError, ConnectionResetError):
                return
            if rate > 0:
                time.sleep(chunk / rate)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
