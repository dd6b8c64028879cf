#!/usr/bin/env bash
# Prints the gzip size of what an extension bundles of the client library
# (clients/js), bundled and minified by esbuild as an extension's bundler
# would: each entry point whole, a background that only uses the updater,
# one that also recognises images, and the classic script as shipped.
#
#   bench/client/bundle-sizes.sh        (needs esbuild: apt-get install esbuild)
set -euo pipefail
client=$(cd "$(dirname "$0")/../../clients/js" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/updater-only.js" <<JS
import {createBridge} from '$client/index.js';
const bridge = createBridge({host: 'app.quendle.translator'});
export const run = async () => [await bridge.ping(), await bridge.update({currentVersion: '1.0.0'})];
JS
cat >"$work/with-recognition.js" <<JS
import {createBridge} from '$client/index.js';
import {recognize} from '$client/recognition.js';
const bridge = createBridge({host: 'app.quendle.translator'});
export const run = async (image) => [await bridge.ping(), await recognize(image, {bridge})];
JS
echo "export * from '$client/index.js';" >"$work/main-entry.js"
echo "export * from '$client/recognition.js';" >"$work/recognition-entry.js"

gz() { gzip -9 -c "$1" | wc -c; }
printf '%-36s %10s %10s\n' 'bundle' 'bytes' 'gzip'
for name in main-entry recognition-entry updater-only with-recognition; do
  esbuild --bundle --minify --format=esm --log-level=warning "$work/$name.js" --outfile="$work/$name.out.js"
  printf '%-36s %10d %10d\n' "$name (minified)" "$(wc -c <"$work/$name.out.js")" "$(gz "$work/$name.out.js")"
done
node "$client/tools/classic.mjs" "$work/classic.js"
printf '%-36s %10d %10d\n' 'classic.js (as shipped)' "$(wc -c <"$work/classic.js")" "$(gz "$work/classic.js")"
