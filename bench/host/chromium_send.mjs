// sendNativeMessage in headless Chromium: the native host answering a
// malformed request against the trivial C++ echo host answering the same
// message, one host process per message, A B A B, medians. Times are taken
// around each call from the test driver, so both sides carry the same
// driver round trip.
//
//   QUENDLE_E2E_BUILD=build node bench/host/chromium_send.mjs [ROUNDS]
//
// Needs the e2e packages (scripts/e2e installs them) and a build with the
// benchmarks (bench/host/native_echo_host).
import fs from 'node:fs';
import path from 'node:path';

import {chromiumHostManifestDir, launchChromium} from '../../tests/e2e/lib/chromium.mjs';
import {buildDir, extensionDir, Sandbox} from '../../tests/e2e/lib/sandbox.mjs';

const rounds = Number(process.argv[2] ?? 15);
const origin = 'chrome-extension://mjmkcpclpjnmngmpnjaohnfdcangopdo/';
const message = {type: 'ping', extra: 1};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const sandbox = new Sandbox('bench');
try {
  const userDataDir = sandbox.mkdir('chromium-profile');
  const manifestDir = chromiumHostManifestDir(userDataDir);
  const echoName = 'quendle.bench.echo';
  fs.mkdirSync(manifestDir, {recursive: true});
  fs.writeFileSync(path.join(manifestDir, `${echoName}.json`), JSON.stringify({
    name: echoName,
    description: 'Echoes every frame (benchmark peer)',
    path: path.join(buildDir(), 'bench', 'host', 'native_echo_host'),
    type: 'stdio',
    allowed_origins: [origin],
  }));
  const host = sandbox.installHost('chromium', origin, ['--user-data-dir', userDataDir]);
  const session = await launchChromium({extensionDir, userDataDir, env: sandbox.env});
  try {
    const timed = async (name) => {
      const start = performance.now();
      const result = await session.call('send', name, message);
      const elapsed = performance.now() - start;
      if (!result.reply) throw new Error(`${name}: ${JSON.stringify(result)}`);
      return elapsed;
    };
    for (let i = 0; i < 3; ++i) {
      await timed(host.name);
      await timed(echoName);
    }
    const hostMs = [];
    const echoMs = [];
    const ratios = [];
    for (let i = 0; i < rounds; ++i) {
      const a = await timed(host.name);
      const b = await timed(echoName);
      hostMs.push(a);
      echoMs.push(b);
      ratios.push(a / b);
    }
    console.log(`sendNativeMessage, malformed request, ${rounds} rounds: ` +
        `host ${median(hostMs).toFixed(2)} ms, echo host ${median(echoMs).toFixed(2)} ms, ` +
        `ratio ${median(ratios).toFixed(2)} (median of pairs)`);
  } finally {
    await session.close();
  }
} finally {
  await sandbox.cleanup();
}
