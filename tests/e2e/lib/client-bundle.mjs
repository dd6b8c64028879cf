// Builds the probe extension with the client library bundled, as an
// extension author would: the package as `npm pack` makes it, the README's
// examples as written (their package imports pointed at the bundled copy),
// a module background that adds the client's probe operations, and content
// scripts, on the test's pages, that load the library's classic script.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {e2eDir, extensionDir} from './sandbox.mjs';

const clientDir = path.resolve(e2eDir, '..', '..', 'clients', 'js');
const probeFiles = path.join(e2eDir, 'client');
const packageName = '@quendle/bridge-client';

// The examples of the README, by the file name each one's marker gives.
function readmeExamples() {
  const readme = fs.readFileSync(path.join(clientDir, 'README.md'), 'utf8');
  const examples = {};
  for (const [, name, code] of readme.matchAll(/<!-- example: (\S+) -->\n```js\n([\s\S]*?)```/g)) {
    examples[name] = code;
  }
  return examples;
}

export function bundleClientExtension(sandbox) {
  const bundle = sandbox.mkdir('client-extension');
  fs.cpSync(extensionDir, bundle, {recursive: true});
  fs.cpSync(probeFiles, bundle, {recursive: true});

  const packed = JSON.parse(execFileSync('npm',
      ['pack', '--json', '--pack-destination', sandbox.root, clientDir],
      {encoding: 'utf8', env: {...process.env, npm_config_loglevel: 'error'}}));
  const tarball = path.join(sandbox.root, packed[0].filename);
  execFileSync('tar', ['-xzf', tarball, '-C', sandbox.root]);
  fs.renameSync(path.join(sandbox.root, 'package'), path.join(bundle, 'quendle-client'));

  const examples = readmeExamples();
  for (const name of ['update-flow.js', 'outline-text.js', 'relay-background.js', 'relay-content.js']) {
    if (!(name in examples)) throw new Error(`the README has no example marked ${name}`);
  }
  for (const [name, code] of Object.entries(examples)) {
    fs.writeFileSync(path.join(bundle, name), code
        .replaceAll(`'${packageName}'`, "'./quendle-client/index.js'")
        .replaceAll(`'${packageName}/recognition'`, "'./quendle-client/recognition.js'"));
  }

  const manifestPath = path.join(bundle, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  manifest.background = {service_worker: 'client-background.js', scripts: ['client-background.js'],
    type: 'module'};
  // The test's pages are served on the loopback address, and their images
  // from there and from "localhost", another origin.
  manifest.host_permissions = ['http://127.0.0.1/*', 'http://localhost/*'];
  manifest.content_scripts = [{matches: ['http://127.0.0.1/*'],
    js: ['quendle-client/classic.js', 'relay-content.js', 'content-probe.js']}];
  fs.writeFileSync(manifestPath, JSON.stringify(manifest, null, 2));
  return bundle;
}
