// Starts Debian's Chromium through Playwright with the probe extension
// loaded, on a fresh user-data folder, and calls the probe inside the
// extension's service worker.
import {createHash} from 'node:crypto';

import {chromium} from 'playwright-core';

export const chromiumPath = process.env.QUENDLE_E2E_CHROMIUM ?? '/usr/bin/chromium';

// Chromium reads per-user host manifests from the user-data folder, then
// Debian's Chromium the system-wide ones from /etc/chromium.
export function chromiumHostManifestDir(userDataDir) {
  return `${userDataDir}/NativeMessagingHosts`;
}
export const chromiumSystemManifestDir = '/etc/chromium/native-messaging-hosts';

export async function launchChromium({extensionDir, userDataDir, env,
  executablePath = chromiumPath}) {
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    env,
    // Playwright turns extensions off unless told otherwise.
    ignoreDefaultArgs: ['--disable-extensions'],
    // Playwright adds --no-sandbox unless asked for the sandbox; only root
    // may run without it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  try {
    const worker = context.serviceWorkers()[0] ??
        await context.waitForEvent('serviceworker', {timeout: 20000});
    return {
      name: 'chromium',
      extensionId: new URL(worker.url()).host,
      call: (op, ...args) => worker.evaluate(
          ([op, args]) => globalThis.probe[op](...args), [op, args]),
      close: () => context.close(),
      context,
    };
  } catch (error) {
    await context.close();
    throw error;
  }
}

// Chromium derives an extension's ID from the SHA-256 of its public key:
// the first 32 hex digits, each written as a letter from a to p.
export function extensionIdFromKey(base64Key) {
  const digest = createHash('sha256').update(Buffer.from(base64Key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((digit) => String.fromCharCode(97 + parseInt(digit, 16))).join('');
}
