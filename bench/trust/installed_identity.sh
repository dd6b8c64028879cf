#!/usr/bin/env bash
# The checked ping against the agent installed as the package installs it:
# root's, set-group-ID to a group of its own, at the build's installed path,
# so that the client knows it by its group and examines nothing of the
# process but its status. Runs transport_bench against the build's agent
# and against that copy, one after the other. Needs root; the copy and the
# group are removed at the end.
#
#   bench/trust/installed_identity.sh [BUILD] [OPERATIONS]
set -euo pipefail
build=$(realpath "${1:-build}")
operations=${2:-1000}
[[ $(id -u) -eq 0 ]] || { echo "installed_identity.sh: needs root" >&2; exit 1; }
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
privatedir=$(sed -n 's/^QUENDLE_INSTALL_PRIVATEDIR:STRING=//p' "$build/CMakeCache.txt")
installed=$prefix/$privatedir/quendle-agent
[[ ! -e "$installed" ]] || { echo "installed_identity.sh: $installed exists" >&2; exit 1; }
group=quendle-bench-$$
groupadd --system "$group"
made=$(dirname "$installed")
while [[ ! -d "$(dirname "$made")" ]]; do made=$(dirname "$made"); done
[[ -d "$made" ]] && made=""
cleanup() {
  rm -f "$installed"
  [[ -z "$made" ]] || rm -rf "$made"
  groupdel "$group" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$(dirname "$installed")"
install -o root -g "$group" -m 2755 "$build/tools/quendle-agent/quendle-agent" "$installed"
echo "== the build's agent (examined through /proc)"
"$build/bench/transport/transport_bench" "$operations"
echo "== $installed (known by its group)"
"$build/bench/transport/transport_bench" "$operations" "$installed"
