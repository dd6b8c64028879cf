#!/usr/bin/env bash
# What the agent costs: its CPU time over N checked pings (quendle-tool
# call ping, one connection each) and over SECONDS with no request at all,
# and its peak resident size (/usr/bin/time -v). Given a second agent
# program, measures both, interleaved, ROUNDS times each.
#
#   bench/agent/cost.sh [BUILD_DIR] [N] [SECONDS] [OTHER_AGENT] [ROUNDS]
#                       (default: build 2000 5, no other agent, 3 rounds)
#
# An agent from another build answers too; this build's client refuses it
# after the reply, which the agent's own cost does not include.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pings=${2:-2000}
idle=${3:-5}
other=${4:-}
rounds=${5:-3}
agent=$build/tools/quendle-agent/quendle-agent
tool=$build/tools/quendle-tool/quendle-tool
for program in "$agent" "$tool" ${other:+"$other"}; do
  [[ -x $program ]] || { echo "cost.sh: build $program first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "cost.sh: needs /usr/bin/time" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_ms() {  # cpu_ms PID: user and system time so far
  awk -v t="$ticks" '{print int(($14 + $15) * 1000 / t)}' "/proc/$1/stat"
}

measure() {  # measure AGENT
  local work agent_pid timer_pid before after rest
  work=$(mktemp -d)
  chmod 700 "$work"
  XDG_RUNTIME_DIR=$work /usr/bin/time -v -o "$work/time" "$1" \
    >"$work/out" 2>/dev/null &
  timer_pid=$!
  for _ in $(seq 100); do
    grep -q ready "$work/out" 2>/dev/null && break
    sleep 0.05
  done
  agent_pid=$(pgrep -P "$timer_pid")
  before=$(cpu_ms "$agent_pid")
  for _ in $(seq "$pings"); do
    XDG_RUNTIME_DIR=$work "$tool" call ping >/dev/null 2>&1 || true
  done
  after=$(cpu_ms "$agent_pid")
  sleep "$idle"
  rest=$(cpu_ms "$agent_pid")
  kill "$agent_pid"
  wait "$timer_pid" || true
  printf '%-60s %6d us/ping  %4d ms in %s s idle  peak %s kB\n' "$1" \
    $(((after - before) * 1000 / pings)) $((rest - after)) "$idle" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")"
  rm -rf "$work"
}

for _ in $(seq "$rounds"); do
  measure "$agent"
  [[ -z $other ]] || measure "$other"
done
