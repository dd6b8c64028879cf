#!/usr/bin/env bash
# The checked ping against the agent installed as the package installs it:
# root's, set-group-ID to a group of its own, at the build's installed path,
# with the folder of its own sockets, so that the client reaches it on its
# own socket and checks the socket, the folder and the file. Runs
# transport_bench against the build's agent and against that copy, one
# after the other. Needs root; the copy, the folder and the group are
# removed at the end. Holds the lock that the tests which install the
# agent hold.
#
#   bench/trust/installed_identity.sh [BUILD] [OPERATIONS]
set -euo pipefail
build=$(realpath "${1:-build}")
operations=${2:-1000}
[[ $(id -u) -eq 0 ]] || { echo "installed_identity.sh: needs root" >&2; exit 1; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
installed=$(setting CMAKE_INSTALL_PREFIX)/$(setting QUENDLE_INSTALL_PRIVATEDIR)/quendle-agent
sockets=$(setting QUENDLE_AGENT_SOCKET_FOLDER)
exec 9>/tmp/quendle-installed-agent-test.lock
flock 9
for made in "$installed" "$sockets"; do
  [[ ! -e "$made" ]] || { echo "installed_identity.sh: $made exists" >&2; exit 1; }
done
group=quendle-bench-$$
groupadd --system "$group"
made=$(dirname "$installed")
while [[ ! -d "$(dirname "$made")" ]]; do made=$(dirname "$made"); done
[[ -d "$made" ]] && made=""
cleanup() {
  rm -f "$installed"
  rm -rf "$sockets"
  [[ -z "$made" ]] || rm -rf "$made"
  groupdel "$group" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$(dirname "$installed")"
install -o root -g "$group" -m 2755 "$build/tools/quendle-agent/quendle-agent" "$installed"
install -d -o root -g "$group" -m 1771 "$sockets"
echo "== the build's agent (examined through /proc)"
"$build/bench/transport/transport_bench" "$operations"
echo "== $installed (on its own socket)"
"$build/bench/transport/transport_bench" "$operations" "$installed"
