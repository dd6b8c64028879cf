#!/usr/bin/env bash
# The sockets and connects that the native host makes for N pings with no
# agent and no system log socket (as in a container): one socket and one
# connect per ping for the agent, and none for the log line while
# /dev/log is missing. Counted with strace.
#
#   bench/host/log_connects.sh [BUILD] [PINGS]    (default build, 200)
set -euo pipefail
build=${1:-build}
pings=${2:-200}
command -v strace >/dev/null || { echo "log_connects.sh: needs strace" >&2; exit 1; }
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
[[ -e /dev/log ]] && echo "note: /dev/log exists here, so the log line connects once"
python3 -c '
import struct, sys
body = b"{\"type\":\"ping\"}"
sys.stdout.buffer.write((struct.pack("<I", len(body)) + body) * int(sys.argv[1]))
' "$pings" >"$runtime/pings"
XDG_RUNTIME_DIR=$runtime strace -f -c -e trace=socket,connect \
  "$build/tools/quendle-native-host/quendle-native-host" bench \
  <"$runtime/pings" 2>&1 >/dev/null | awk -v n="$pings" '
  $NF == "socket" || $NF == "connect" { printf "%-8s %6d calls for %d pings\n", $NF, $4, n }'
