#!/usr/bin/env python3
"""Printed-text recognition through quendle-native-host: this build, whose
images are read by the confined worker, against another build's host (say,
one that reads them in its own process), both measured in the same run.

Renders the benchmark's pages (ocr_vs_tesseract.py beside this script) and
sends each to the hosts as a browser does, pinned to the same cores, the
hosts taking turns run by run:

  one-off    a new host for each message (runtime.sendNativeMessage): wall
             time from starting the host to its reply, and the peak resident
             memory of the host and its worker together;
  warm port  one host for many messages (runtime.connectNative): the
             median time of a message after the first;
  start      (this build only) the time from starting a worker until it is
             ready: engines loaded, locked down.

Prints each figure and the ratio of this build to the other. With --files,
it sends those files instead (the review's images, written by
build/bench/ocr/review_images DIR), each followed by a ping, and prints
when each reply came and the peak memory.

usage: confined_host.py --host build/tools/quendle-native-host/quendle-native-host
                        --peer OTHER/tools/quendle-native-host/quendle-native-host
                        [--cpus 4,5] [--runs 5] [--port-messages 6]
                        [--only NAME,...] [--files FILE...]
"""

import argparse
import base64
import json
import os
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time


def load_pages():
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    import ocr_vs_tesseract
    return ocr_vs_tesseract


def message(image):
    with open(image, "rb") as file:
        data = base64.b64encode(file.read()).decode()
    kind = "jpeg" if image.endswith(".jpg") else "png"
    body = json.dumps({"type": "quendle:localLines",
                       "dataUrl": f"data:image/{kind};base64,{data}"})
    return struct.pack("<I", len(body)) + body.encode()


def resident_kb(pid):
    """(VmHWM, VmRSS) of a process in kB, or (0, 0) once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status)
        return (int(fields["VmHWM"].split()[0]),
                int(fields["VmRSS"].split()[0]))
    except (OSError, KeyError, ValueError):
        return 0, 0


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as file:
                found += [int(child) for child in file.read().split()]
    except OSError:
        pass
    return found


class Host:
    """A host process on pipes, pinned to `cpus`, whose memory and that of
    its children is sampled every few milliseconds."""

    def __init__(self, program, cpus):
        self.process = subprocess.Popen(
            [program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus
            else None)
        self.peaks = {}
        self.running = True
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()

    def sample(self):
        while self.running:
            for pid in [self.process.pid] + children(self.process.pid):
                peak, _ = resident_kb(pid)
                self.peaks[pid] = max(self.peaks.get(pid, 0), peak)
            time.sleep(0.005)

    def send(self, frame):
        self.process.stdin.write(frame)
        self.process.stdin.flush()

    def reply(self):
        length = struct.unpack("<I", self.process.stdout.read(4))[0]
        return json.loads(self.process.stdout.read(length))

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        self.running = False
        self.sampler.join()
        return sum(self.peaks.values()) / 1024.0


def one_off(program, frame, cpus):
    start = time.monotonic()
    host = Host(program, cpus)
    host.send(frame)
    rows = len(host.reply()["rows"])
    wall = time.monotonic() - start
    return wall, host.close(), rows


def warm_port(program, frame, cpus, messages):
    host = Host(program, cpus)
    times = []
    for _ in range(messages):
        start = time.monotonic()
        host.send(frame)
        host.reply()
        times.append(time.monotonic() - start)
    host.close()
    return statistics.median(times[1:])


def worker_start(program, cpus):
    """Seconds from starting the worker beside `program` to its ready."""
    worker = os.path.join(os.path.dirname(program), "quendle-ocr-worker")
    ours, theirs = socket.socketpair()

    def setup():
        os.dup2(theirs.fileno(), 3)
        if cpus:
            os.sched_setaffinity(0, cpus)
    start = time.monotonic()
    process = subprocess.Popen([worker], pass_fds=[3],
                               preexec_fn=setup, env={"OMP_THREAD_LIMIT": "1"},
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    theirs.close()
    ready = ours.recv(5)
    took = time.monotonic() - start
    ours.close()
    process.wait()
    return took if ready[4:5] == b"R" else float("nan")


def image_and_ping(program, frame, cpus):
    """Seconds to the image's reply and to the reply of a ping behind it,
    the peak memory in MiB, and the number of rows."""
    host = Host(program, cpus)
    start = time.monotonic()
    ping = json.dumps({"type": "ping"}).encode()
    host.send(frame + struct.pack("<I", len(ping)) + ping)
    rows = len(host.reply().get("rows", []))
    image = time.monotonic() - start
    host.reply()
    pong = time.monotonic() - start
    return image, pong, host.close(), rows


def files(options, hosts, cpus):
    header = (f"{'file':<18} {'host':<5} {'reply s':>8} {'ping s':>7} "
              f"{'peak MiB':>9} {'rows':>5}")
    print(header)
    print("-" * len(header))
    for path in options.files:
        frame = message(path)
        for name, program in hosts:
            runs = [image_and_ping(program, frame, cpus)
                    for _ in range(options.runs)]
            image = max(run[0] for run in runs)
            pong = max(run[1] for run in runs)
            peak = max(run[2] for run in runs)
            print(f"{os.path.basename(path):<18} {name:<5} {image:8.3f} "
                  f"{pong:7.3f} {peak:9.1f} {runs[0][3]:5d}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", required=True, help="this build's host")
    parser.add_argument("--peer", required=True, help="the other build's host")
    parser.add_argument("--cpus", default="4,5")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--port-messages", type=int, default=6)
    parser.add_argument("--only", default="page,print-1mp,print-2mp,print-4mp")
    parser.add_argument("--files", nargs="+",
                        help="send these files instead, each with a ping")
    options = parser.parse_args()
    cpus = {int(c) for c in options.cpus.split(",") if c}
    only = {name for name in options.only.split(",") if name}
    hosts = [("this", os.path.abspath(options.host)),
             ("peer", os.path.abspath(options.peer))]
    if options.files:
        return files(options, hosts, cpus)
    pages = load_pages()
    folder = tempfile.mkdtemp(prefix="confined-host-")
    print(f"cores: {sorted(cpus) if cpus else 'all'}, runs: {options.runs}, "
          f"port messages: {options.port_messages}, load average at start: "
          f"{os.getloadavg()[0]:.1f}")
    starts = [worker_start(hosts[0][1], cpus) for _ in range(options.runs)]
    print(f"worker start to ready: median {statistics.median(starts):.3f} s "
          f"(min {min(starts):.3f}, max {max(starts):.3f})")
    header = (f"{'image':<12} {'host':<5} {'one-off s':>9} {'peak MiB':>9} "
              f"{'port s':>7} {'rows':>5}")
    print(header)
    print("-" * len(header))
    for kind, _, extension, renderer in pages.IMAGES:
        if only and kind not in only:
            continue
        image = os.path.join(folder, f"{kind}.{extension}")
        pages.render(renderer, image)
        frame = message(image)
        results = {name: ([], [], [], 0) for name, _ in hosts}
        for _ in range(options.runs):
            for name, program in hosts:
                walls, peaks, ports, _ = results[name]
                wall, peak, rows = one_off(program, frame, cpus)
                walls.append(wall)
                peaks.append(peak)
                ports.append(warm_port(program, frame, cpus,
                                       options.port_messages))
                results[name] = (walls, peaks, ports, rows)
        figures = {}
        for name, _ in hosts:
            walls, peaks, ports, rows = results[name]
            figures[name] = (statistics.median(walls), max(peaks),
                             statistics.median(ports))
            print(f"{kind:<12} {name:<5} {figures[name][0]:9.3f} "
                  f"{figures[name][1]:9.1f} {figures[name][2]:7.3f} {rows:5d}")
        this, peer = figures["this"], figures["peer"]
        print(f"{kind:<12} {'ratio':<5} {this[0] / peer[0]:9.3f} "
              f"{this[1] / peer[1]:9.3f} {this[2] / peer[2]:7.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
