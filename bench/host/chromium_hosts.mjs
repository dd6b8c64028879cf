// What the Chromium benchmarks share: a profile in which both the native
// host and the trivial C++ echo host are installed for the probe
// extension, and the median of a list of figures.
import fs from 'node:fs';
import path from 'node:path';

import {chromiumHostManifestDir} from '../../tests/e2e/lib/chromium.mjs';
import {buildDir} from '../../tests/e2e/lib/sandbox.mjs';

const origin = 'chrome-extension://mjmkcpclpjnmngmpnjaohnfdcangopdo/';

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The profile folder and the names of the two hosts installed in it.
export function installHosts(sandbox) {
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
  return {userDataDir, hostName: host.name, echoName};
}
