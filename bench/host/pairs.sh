#!/usr/bin/env bash
# Whole-process pairs, A B A B, medians (process_pairs): the native host
# against the trivial C++ echo host answering the same frame, once for a
# malformed request (no agent) and once for a ping through the signed
# agent, which the host must check (its signature, its file's hash) first.
#
#   bench/host/pairs.sh [BUILD_DIR] [RUNS]      (default: build 200)
#
# Pin it for steadier figures, e.g. taskset -c 4,5 bench/host/pairs.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-200}
host=$build/tools/quendle-native-host/quendle-native-host
agent=$build/tools/quendle-agent/quendle-agent
echo_host=$build/bench/host/native_echo_host
pairs=$build/bench/host/process_pairs
for program in "$host" "$agent" "$echo_host" "$pairs"; do
  [[ -x $program ]] || { echo "pairs.sh: build $program first" >&2; exit 1; }
done

work=$(mktemp -d)
agent_pid=
trap '[[ -n $agent_pid ]] && kill "$agent_pid" 2>/dev/null; rm -rf "$work"' EXIT
frame() {  # frame FILE MESSAGE: one native-messaging frame
  local n=${#2}
  printf "$(printf '\\x%02x\\x%02x\\x00\\x00' $((n & 255)) $((n >> 8)))%s" "$2" >"$1"
}
frame "$work/malformed" '{"type":"ping","extra":1}'
frame "$work/ping" '{"type":"ping"}'

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
"$agent" --foreground >"$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 100); do
  grep -q ready "$work/agent.out" 2>/dev/null && break
  sleep 0.05
done
grep -q pong <("$host" <"$work/ping" 2>/dev/null) ||
  { echo "pairs.sh: the host got no pong from the agent" >&2; exit 1; }

printf 'malformed request, no agent: '
"$pairs" "$runs" "$work/malformed" "$host" -- "$echo_host"
printf 'ping through the agent:      '
"$pairs" "$runs" "$work/ping" "$host" -- "$echo_host"
