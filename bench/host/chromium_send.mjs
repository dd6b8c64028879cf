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
import {launchChromium} from '../../tests/e2e/lib/chromium.mjs';
import {extensionDir, Sandbox} from '../../tests/e2e/lib/sandbox.mjs';

import {installHosts, median} from './chromium_hosts.mjs';

const rounds = Number(process.argv[2] ?? 15);
const message = {type: 'ping', extra: 1};

const sandbox = new Sandbox('bench');
try {
  const {userDataDir, hostName, echoName} = installHosts(sandbox);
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
      await timed(hostName);
      await timed(echoName);
    }
    const hostMs = [];
    const echoMs = [];
    const ratios = [];
    for (let i = 0; i < rounds; ++i) {
      const a = await timed(hostName);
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
