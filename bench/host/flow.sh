#!/usr/bin/env bash
# What the native-messaging host holds when a browser pipelines many
# messages on one port: descriptors at peak for 2,000 pings (sampled from
# /proc/PID/fd), and the peak resident size (/usr/bin/time -v) of streams
# that put a slow page in front of large messages, against the slow page
# alone measured in the same run.
#
#   bench/host/flow.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
host=$build/tools/quendle-native-host/quendle-native-host
agent=$build/tools/quendle-agent/quendle-agent
# The slow agent is scripted: the test agent of a build with tests.
test_agent=$build/tests/agent/quendle-test-agent
for program in "$host" "$agent" "$test_agent"; do
  [[ -x $program ]] || { echo "flow.sh: build $program first" >&2; exit 1; }
done
for tool in python3 convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "flow.sh: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
agent_pid=
stop_agent() {
  if [[ -n $agent_pid ]]; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    agent_pid=
  fi
}
trap 'stop_agent; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

start_agent() {  # start_agent PROGRAM [ARGUMENTS...]; waits for its "ready"
  mkfifo "$work/ready"
  "$1" --foreground "${@:2}" >"$work/ready" &
  agent_pid=$!
  read -r _ <"$work/ready"
  rm "$work/ready"
}

# The frames of a stream, written by Python as the browser would.
frames() {  # frames KIND
  python3 - "$1" "$work/page.png" <<'EOF'
import base64, json, struct, sys
kind, page = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
MAX = 64 * 1024 * 1024
def frame(body):
    out.write(struct.pack("=I", len(body)) + body)
def recognition(data_url, extra=b""):
    return (b'{"type":"quendle:localLines","dataUrl":"' + data_url + b'"' +
            extra + b"}")
if kind == "pings":
    for _ in range(2000):
        frame(b'{"type":"ping"}')
    sys.exit()
with open(page, "rb") as f:
    page_url = b"data:image/png;base64," + base64.b64encode(f.read())
if kind != "zeros":
    frame(recognition(page_url))
if kind == "over-limit":  # refused by their length
    head = recognition(b"data:image/png;base64,")
    body = recognition(b"data:image/png;base64," + b"A" * (MAX - len(head)))
    for _ in range(16):
        frame(body)
elif kind == "padded":  # a short data URL beside a long member
    head = recognition(b"data:image/png;base64,AAAA", b',"pad":""')
    body = recognition(b"data:image/png;base64,AAAA",
                       b',"pad":"' + b"x" * (MAX - len(head)) + b'"')
    for _ in range(16):
        frame(body)
elif kind == "arrays":  # values that take all the decoder lets them
    body = recognition(b"data:image/png;base64,AAAA",
                       b',"pad":[' + b",".join([b"0"] * 200000) + b"]")
    for _ in range(64):
        frame(body)
elif kind == "zeros":  # values that take 28 times their text
    frame(b"[" + b"0," * (MAX // 2 - 2) + b"0]")
EOF
}

kib_at_peak() {  # kib_at_peak KIND: the host's peak resident size
  frames "$1" | /usr/bin/time -v "$host" 2>"$work/time" >"$work/out"
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time"
}

# A page of printed text that takes the recognizer a few seconds.
python3 -c '
import random
random.seed(1)
words = ("the quick brown fox jumps over a lazy dog while printed text "
         "waits for its native bridge").split()
print("\n".join(" ".join(random.choice(words) for _ in range(14))
                for _ in range(110)))' >"$work/page.txt"
convert -size 2400x4000 xc:white -font DejaVu-Sans -pointsize 26 \
  -fill black -annotate +40+60 "$(cat "$work/page.txt")" -colorspace Gray \
  "$work/page.png"

echo "descriptors at peak, 2,000 pipelined pings (all must be pong)"
cat >"$work/slow.json" <<'EOF'
{"ping": [{"delayMs": 50, "reply": {"type": "pong", "targets": ["safari"],
 "updaterVersion": "1.0.0"}}]}
EOF
frames pings >"$work/pings"
for setting in "agent|1024|$agent|" "agent answering after 50 ms|256|$test_agent|--script $work/slow.json"; do
  IFS='|' read -r name limit program arguments <<<"$setting"
  # shellcheck disable=SC2086
  start_agent "$program" $arguments
  (ulimit -n "$limit"; exec "$host" <"$work/pings" >"$work/out" 2>/dev/null) &
  pid=$!
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    fds=("/proc/$pid/fd/"*)
    n=${#fds[@]}
    ((n > peak)) && peak=$n
  done
  wait "$pid" || true
  stop_agent
  pongs=$(python3 -c '
import json, struct, sys
data = open(sys.argv[1], "rb").read()
at = pongs = 0
while at < len(data):
    (n,) = struct.unpack("=I", data[at:at + 4])
    pongs += json.loads(data[at + 4:at + 4 + n]).get("type") == "pong"
    at += 4 + n
print(pongs)' "$work/out")
  printf '  %-28s limit %4d: %4d descriptors at peak, %d pongs\n' \
    "$name" "$limit" "$peak" "$pongs"
done

echo "peak resident size"
page=$(kib_at_peak page)
printf '  %-58s %5d MiB\n' "the slow page alone" $((page / 1024))
for setting in "over-limit|slow page, then 16 data URLs of 64 MiB" \
  "padded|slow page, then 16 short data URLs padded to 64 MiB" \
  "arrays|slow page, then 64 short data URLs beside 200,000 zeros" \
  "zeros|one 64 MiB array of zeros (no page)"; do
  IFS='|' read -r kind name <<<"$setting"
  kib=$(kib_at_peak "$kind")
  ratio=$(python3 -c "print(f'{$kib / $page:.2f}')")
  printf '  %-58s %5d MiB  %sx the page alone\n' "$name" $((kib / 1024)) \
    "$ratio"
done
