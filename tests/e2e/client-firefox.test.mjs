// The client library's end-to-end cases in Firefox ESR.
import {clientSuite} from './lib/client-cases.mjs';
import {firefoxHostManifestDir, geckoId, launchFirefoxIn} from './lib/firefox.mjs';

clientSuite({
  browser: 'firefox',
  async start(sandbox, extensionDir) {
    const session = await launchFirefoxIn(sandbox, extensionDir);
    return {
      session,
      installHost: () => sandbox.installHost('firefox', geckoId(extensionDir)).name,
      installTestHost: (name, program, allowed = geckoId(extensionDir)) => sandbox.writeHostManifest(
          firefoxHostManifestDir(sandbox.home), {name, path: program, allowKey: 'allowed_extensions', allowed}),
      otherExtension: 'someone-else@example.com',
      // Firefox's background is a page, with a document of its own.
      onPage: (op, ...args) => session.call(op, ...args),
    };
  },
});
