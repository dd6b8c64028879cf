#!/usr/bin/env bash
# The installed client's wake-up of the installed agent: the first checked
# ping after the socket unit's stand-in (systemd-socket-activate) starts to
# listen, which starts the agent through that socket and waits for the
# agent's own socket, against the pings that follow while the agent runs.
# Needs the package installed; runs as the current user, in a private
# runtime folder, ROUNDS times, and prints the medians in milliseconds.
#
#   bench/trust/wake_up.sh [ROUNDS]
set -euo pipefail
rounds=${1:-10}
tool=/usr/bin/quendle-tool
agent=/usr/lib/quendle/quendle-agent
[[ -x $tool && -x $agent ]] || { echo "wake_up.sh: install the package first" >&2; exit 1; }
service=$("$tool" settings | sed -n 's/^serviceName //p')
run=$(mktemp -d)
chmod 700 "$run"
activator=
cleanup() {
  [[ -z "$activator" ]] || kill "$activator" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
micros() { echo $(( ($2 - $1) / 1000 )); }  # between two stamps of date +%s%N
median() { sort -n | awk '{v[NR]=$1} END {printf "%.2f", v[int((NR+1)/2)] / 1000}'; }
first=() warm=()
for _ in $(seq "$rounds"); do
  XDG_RUNTIME_DIR=$run systemd-socket-activate -l "$run/$service" \
    -E XDG_RUNTIME_DIR "$agent" --idle-exit 60 >/dev/null 2>&1 &
  activator=$!
  for _ in $(seq 50); do [[ -S "$run/$service" ]] && break; sleep 0.02; done
  start=$(date +%s%N)
  XDG_RUNTIME_DIR=$run "$tool" call ping >/dev/null
  first+=("$(micros "$start" "$(date +%s%N)")")
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    XDG_RUNTIME_DIR=$run "$tool" call ping >/dev/null
    warm+=("$(micros "$start" "$(date +%s%N)")")
  done
  kill "$activator"
  wait "$activator" 2>/dev/null || true
  activator=
  rm -f "$run/$service"
done
echo "quendle-tool call ping, ms (median of ${#first[@]} and ${#warm[@]}):"
echo "  first, waking the agent   $(printf '%s\n' "${first[@]}" | median)"
echo "  later, agent running      $(printf '%s\n' "${warm[@]}" | median)"
