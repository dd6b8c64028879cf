#!/usr/bin/env bash
# Start-up cost of the native-messaging host, which a browser pays for every
# sendNativeMessage: one process answering one malformed request, against a
# trivial C++ echo host answering the same frame, measured side by side in
# one hyperfine run. Prints the ratio of the mean times; the goal is at most 3.
#
#   bench/host/startup.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
host=$build/tools/quendle-native-host/quendle-native-host
echo_host=$build/bench/host/native_echo_host
for program in "$host" "$echo_host"; do
  [[ -x $program ]] || { echo "startup.sh: build $program first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || {
  echo "startup.sh: needs hyperfine (scripts/install-deps test)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
message='{"type":"ping","extra":1}'
n=${#message}
printf "$(printf '\\x%02x\\x00\\x00\\x00' "$n")%s" "$message" >"$work/frame"

# Each host must answer the frame with one frame.
for program in "$host" "$echo_host"; do
  size=$("$program" <"$work/frame" 2>/dev/null | wc -c)
  [[ $size -gt 4 ]] || { echo "startup.sh: $program gave no reply" >&2; exit 1; }
done

hyperfine --warmup 20 --runs "${RUNS:-300}" --export-json "$work/result.json" \
  -n echo-host "$echo_host <$work/frame >/dev/null" \
  -n quendle-native-host "$host <$work/frame >/dev/null 2>&1"

means=$(grep -o '"mean": *[0-9.e-]*' "$work/result.json" | sed 's/.*: *//')
echo_mean=$(sed -n 1p <<<"$means")
host_mean=$(sed -n 2p <<<"$means")
awk -v e="$echo_mean" -v h="$host_mean" 'BEGIN {
  printf "start-up: echo host %.2f ms, quendle-native-host %.2f ms, ratio %.2f (goal: at most 3)\n",
    e * 1000, h * 1000, h / e }'
