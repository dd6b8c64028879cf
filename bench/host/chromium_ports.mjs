// Pings over long-lived runtime.connectNative ports in headless Chromium:
// the native host, relaying each ping to a live agent through the full peer
// check, against the trivial C++ echo host answering the same messages.
// One port, then eight ports side by side; rounds alternate the two hosts
// and the figures are medians of pings per second.
//
//   QUENDLE_E2E_BUILD=build node bench/host/chromium_ports.mjs [PINGS] [ROUNDS]
//
// Needs the e2e packages (scripts/e2e installs them) and a build with the
// benchmarks (bench/host/native_echo_host).
import {launchChromium} from '../../tests/e2e/lib/chromium.mjs';
import {extensionDir, Sandbox} from '../../tests/e2e/lib/sandbox.mjs';

import {installHosts, median} from './chromium_hosts.mjs';

const pings = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 5);
const ping = {type: 'ping'};

const sandbox = new Sandbox('bench');
try {
  const {userDataDir, hostName, echoName} = installHosts(sandbox);
  await sandbox.startAgent();
  const session = await launchChromium({extensionDir, userDataDir, env: sandbox.env});
  try {
    // Pings per second over `ports` ports side by side, `pings` on each.
    const rate = async (name, ports, answer) => {
      const messages = Array(pings).fill(ping);
      const start = performance.now();
      const results = await Promise.all(Array.from({length: ports},
          () => session.call('sendOverPort', name, messages, {settleMs: 0, timeoutMs: 120000})));
      const seconds = (performance.now() - start) / 1000;
      for (const result of results) {
        if (result.error || result.replies.length !== pings ||
            result.replies.some((reply) => reply.type !== answer)) {
          throw new Error(`${name}: ${JSON.stringify(result).slice(0, 300)}`);
        }
      }
      return (ports * pings) / seconds;
    };
    // The echo host sends each message back; the host answers with a pong.
    await rate(hostName, 1, 'pong');
    await rate(echoName, 1, 'ping');
    for (const ports of [1, 8]) {
      const ours = [];
      const echo = [];
      for (let i = 0; i < rounds; ++i) {
        ours.push(await rate(hostName, ports, 'pong'));
        echo.push(await rate(echoName, ports, 'ping'));
      }
      console.log(`${ports} port(s), ${pings} pings each, ${rounds} rounds: ` +
          `host ${median(ours).toFixed(0)}/s, echo host ${median(echo).toFixed(0)}/s, ` +
          `ratio ${(median(ours) / median(echo)).toFixed(2)}`);
    }
  } finally {
    await session.close();
  }
} finally {
  await sandbox.cleanup();
}
