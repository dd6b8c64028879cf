// The client library's end-to-end cases in Firefox ESR.
import {clientSuite} from './lib/client-cases.mjs';
import {geckoId, launchFirefoxIn} from './lib/firefox.mjs';

clientSuite({
  browser: 'firefox',
  async start(sandbox, extensionDir) {
    const session = await launchFirefoxIn(sandbox, extensionDir);
    return {
      session,
      installHost: () => sandbox.installHost('firefox', geckoId(extensionDir)).name,
      // Firefox's background is a page, with a document of its own.
      onPage: (op, ...args) => session.call(op, ...args),
    };
  },
});
