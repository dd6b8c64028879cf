#!/usr/bin/env python3
"""The updater against pkcon on the same PackageKit, interleaved in one run.

  bench/updater/updater_bench.py [--build DIR] [--rounds N]   (as root)

Sets up the updater's test bed (scripts/updater-bed) and, as the bed's member
of the updater group, times in alternation:

  check:  the agent's check job, from start to its "check" frame, through
          the native host as a browser sends it (one host per message,
          polling every 20 ms), against `pkcon refresh` followed by
          `pkcon get-updates`;
  update: the agent's update job, from start to "done", against
          `pkcon -y update quendle-demo`, each from the older version with
          an empty download cache;

and reads the agent's peak resident size (VmHWM) after the updates, its
resident size and the CPU time it uses over 10 s of idling. Prints the
medians and the ratios (goals: check <= 1.2x, update <= 1.1x).
"""

import argparse
import json
import os
import pwd
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BED = os.path.join(ROOT, "scripts", "updater-bed")


def as_user(user, command):
    return ["setpriv", "--reuid", user, "--regid", user, "--init-groups"] + command


class Bridge:
    def __init__(self, host, user, runtime):
        self.host, self.user, self.runtime = host, user, runtime

    def send(self, message):
        body = json.dumps(message).encode()
        out = subprocess.run(
            as_user(self.user, [self.host, "chrome-extension://bench/"]),
            input=struct.pack("<I", len(body)) + body,
            capture_output=True,
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime),
            check=True,
        ).stdout
        (length,) = struct.unpack("<I", out[:4])
        return json.loads(out[4 : 4 + length])

    def job(self, request):
        """Runs a job to its end; its last frame."""
        job = self.send(request)["job"]
        cursor, last = 0, None
        while True:
            batch = self.send({"type": "poll", "job": job, "cursor": cursor})
            if batch["messages"]:
                last = batch["messages"][-1]
            cursor = batch["cursor"]
            if batch["finished"]:
                return last
            time.sleep(0.02)


def timed(action):
    start = time.monotonic()
    result = action()
    return time.monotonic() - start, result


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("updater_bench: needs root (the bed starts system daemons)")
    host = os.path.join(args.build, "tools/quendle-native-host/quendle-native-host")
    agent = os.path.join(args.build, "tests/updater/quendle-bed-agent")
    for program in (host, agent):
        if not os.access(program, os.X_OK):
            sys.exit(f"updater_bench: build {program} first")

    bed = tempfile.mkdtemp(prefix="quendle-bench-bed.")
    runtime = tempfile.mkdtemp(prefix="quendle-bench-run.")
    agent_process = None
    try:
        printed = subprocess.run([BED, "up", bed], capture_output=True,
                                 text=True, check=True).stdout
        env = dict(line.split("=", 1) for line in printed.split())
        user = env["QUENDLE_BED_MEMBER"]
        entry = pwd.getpwnam(user)
        os.chown(runtime, entry.pw_uid, entry.pw_gid)
        agent_process = subprocess.Popen(
            as_user(user, [agent]), stdout=subprocess.PIPE,
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime, **env))
        if agent_process.stdout.readline().strip() != b"ready":
            sys.exit("updater_bench: the agent did not start")
        bridge = Bridge(host, user, runtime)
        pk_env = dict(os.environ, **env)

        def pkcon(*words):
            # pkcon's status 5 says there was nothing to do.
            done = subprocess.run(as_user(user, ["pkcon", "-p"] + list(words)),
                                  env=pk_env, capture_output=True, text=True,
                                  cwd="/")
            if done.returncode not in (0, 5):
                sys.exit(f"updater_bench: pkcon {' '.join(words)}: {done.stdout}")
            return done.stdout

        def reset():
            subprocess.run([BED, "reset", bed], check=True)

        times = {"check job": [], "pkcon refresh + get-updates": [],
                 "update job": [], "pkcon -y update": []}
        for _ in range(args.rounds):
            t, frame = timed(lambda: bridge.job({"type": "check", "target": "safari"}))
            assert frame["type"] == "check", frame
            times["check job"].append(t)
            t, _ = timed(lambda: (pkcon("refresh"), pkcon("get-updates")))
            times["pkcon refresh + get-updates"].append(t)

            reset()
            t, frame = timed(lambda: bridge.job(
                {"type": "update", "target": "safari", "currentVersion": "0.1.0.0-1"}))
            assert frame["type"] == "done", frame
            times["update job"].append(t)
            reset()
            t, _ = timed(lambda: pkcon("-y", "update", env["QUENDLE_BED_PACKAGE"]))
            times["pkcon -y update"].append(t)

        peak_kb = proc_status(agent_process.pid, "VmHWM")
        before = cpu_seconds(agent_process.pid)
        time.sleep(10)
        idle_cpu = cpu_seconds(agent_process.pid) - before
        idle_kb = proc_status(agent_process.pid, "VmRSS")

        median = {name: statistics.median(values) for name, values in times.items()}
        for name, values in times.items():
            print(f"{name:30s} median {median[name]*1000:7.0f} ms  "
                  f"(min {min(values)*1000:.0f}, max {max(values)*1000:.0f}, "
                  f"{len(values)} runs)")
        print(f"check job / pkcon:  {median['check job'] / median['pkcon refresh + get-updates']:.2f}x (goal <= 1.2x)")
        print(f"update job / pkcon: {median['update job'] / median['pkcon -y update']:.2f}x (goal <= 1.1x)")
        print(f"agent peak resident size after the updates: {peak_kb} kB")
        print(f"agent idle: {idle_kb} kB resident, {idle_cpu*1000:.0f} ms CPU in 10 s")
    finally:
        if agent_process is not None:
            agent_process.kill()
            agent_process.wait()
        subprocess.run([BED, "down", bed])
        shutil.rmtree(bed, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    main()
