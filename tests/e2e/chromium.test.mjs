// The end-to-end cases in Chromium, driven through Playwright.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {bridgeSuite} from './lib/cases.mjs';
import {chromiumHostManifestDir, chromiumPath, chromiumSystemManifestDir, extensionIdFromKey,
  launchChromium} from './lib/chromium.mjs';
import {extensionDir, installed, systemHost} from './lib/sandbox.mjs';

// Fixed by the "key" in the probe's manifest.
const extensionId = 'mjmkcpclpjnmngmpnjaohnfdcangopdo';
const origin = `chrome-extension://${extensionId}/`;

bridgeSuite({
  browser: 'chromium',
  async start(sandbox) {
    const {key} = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
    assert.equal(extensionIdFromKey(key), extensionId);

    const userDataDir = sandbox.mkdir('chromium-profile');
    const manifestDir = chromiumHostManifestDir(userDataDir);
    const echoHost = sandbox.installEchoHost(manifestDir, 'allowed_origins', origin);
    sandbox.handOver();
    const session = await launchChromium({extensionDir, userDataDir, env: sandbox.env,
      executablePath: sandbox.asUser(chromiumPath)});
    assert.equal(session.extensionId, extensionId);
    return {
      session,
      echoHost,
      installHost() {
        if (installed) {
          const host = systemHost(chromiumSystemManifestDir);
          assert.ok(host.manifest.allowed_origins.includes(origin), JSON.stringify(host.manifest));
          return host.name;
        }
        const host = sandbox.installHost('chromium', origin, ['--user-data-dir', userDataDir]);
        assert.equal(path.dirname(host.manifestPath), manifestDir);
        assert.deepEqual(host.manifest.allowed_origins, [origin]);
        return host.name;
      },
    };
  },
});
