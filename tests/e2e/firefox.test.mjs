// The end-to-end cases in Firefox ESR, driven through the probe's local
// command server.
import assert from 'node:assert/strict';
import path from 'node:path';

import {bridgeSuite} from './lib/cases.mjs';
import {firefoxHostManifestDir, firefoxPath, firefoxSystemManifestDir, geckoId, launchFirefox}
  from './lib/firefox.mjs';
import {extensionDir, installed, systemHost} from './lib/sandbox.mjs';

bridgeSuite({
  browser: 'firefox',
  async start(sandbox) {
    const id = geckoId(extensionDir);
    const manifestDir = firefoxHostManifestDir(sandbox.home);
    const echoHost = sandbox.installEchoHost(manifestDir, 'allowed_extensions', id);
    const session = await launchFirefox({
      extensionDir,
      profileDir: sandbox.mkdir('firefox-profile'),
      env: sandbox.env,
      logFile: path.join(sandbox.root, 'firefox.log'),
      prepare: () => sandbox.handOver(),
      program: sandbox.asUser(firefoxPath),
    });
    return {
      session,
      echoHost,
      installHost() {
        if (installed) {
          const host = systemHost(firefoxSystemManifestDir);
          assert.ok(host.manifest.allowed_extensions.includes(id), JSON.stringify(host.manifest));
          return host.name;
        }
        const host = sandbox.installHost('firefox', id);
        assert.equal(path.dirname(host.manifestPath), manifestDir);
        assert.deepEqual(host.manifest.allowed_extensions, [id]);
        return host.name;
      },
    };
  },
});
