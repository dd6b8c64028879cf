// The client library's end-to-end cases in Chromium.
import {clientSuite} from './lib/client-cases.mjs';
import {chromiumHostManifestDir, launchChromium} from './lib/chromium.mjs';

// Fixed by the "key" in the probe's manifest, which the bundle keeps.
const origin = 'chrome-extension://mjmkcpclpjnmngmpnjaohnfdcangopdo/';

clientSuite({
  browser: 'chromium',
  async start(sandbox, extensionDir) {
    const userDataDir = sandbox.mkdir('chromium-profile');
    const session = await launchChromium({extensionDir, userDataDir, env: sandbox.env});
    return {
      session,
      installHost: () => sandbox.installHost('chromium', origin, ['--user-data-dir', userDataDir]).name,
      // A host of the test's own, allowed for `allowed` (default: the probe).
      installTestHost: (name, program, allowed = origin) => sandbox.writeHostManifest(
          chromiumHostManifestDir(userDataDir), {name, path: program, allowKey: 'allowed_origins', allowed}),
      otherExtension: 'chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/',
      // The worker has no document: these run in an extension page.
      async onPage(op, ...args) {
        const page = await session.context.newPage();
        try {
          await page.goto(`${origin}page.html`);
          await page.waitForFunction(() => typeof globalThis.pageOps === 'object');
          return await page.evaluate(([name, values]) => globalThis.pageOps[name](...values), [op, args]);
        } finally {
          await page.close();
        }
      },
    };
  },
});
