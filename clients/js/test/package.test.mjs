import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

const root = path.dirname(path.dirname(new URL(import.meta.url).pathname));

test('the package ships every file its entry points and modules import, and no tests', () => {
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--loglevel=error'],
      {cwd: root, encoding: 'utf8'}));
  const files = new Set(packed.files.map((file) => file.path));
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.dependencies ?? {}), [], 'the package has runtime dependencies');
  const entry = manifest.exports['.'];
  const wanted = [entry.types, entry.default, manifest.types].map((file) => path.normalize(file));
  for (const file of files) {
    assert.ok(!file.startsWith('test/') && !file.startsWith('node_modules/'), `${file} is shipped`);
    if (!/\.(js|d\.ts)$/.test(file)) continue;
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    for (const [, imported, bare] of text.matchAll(/\bfrom\s+'(\.[^']+)'|\bimport\s+'(\.[^']+)'/g)) {
      const target = imported ?? bare;
      const resolved = path.normalize(path.join(path.dirname(file), target));
      // A declaration's './x.js' is described by './x.d.ts'.
      wanted.push(file.endsWith('.d.ts') ? resolved.replace(/\.js$/, '.d.ts') : resolved);
    }
  }
  for (const file of wanted) assert.ok(files.has(file), `${file} is imported but not shipped`);
  assert.ok(files.has('README.md'));
});

test('the declarations name what the modules export, and what a bridge has', async () => {
  const entry = await import('../index.js');
  const declarations = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export \{([^}]+)\}/gm)]
      .flatMap(([, names]) => names.split(',').map((name) => name.trim()));
  assert.deepEqual(declared.sort(), Object.keys(entry).sort());

  const bridgeTypes = fs.readFileSync(path.join(root, 'bridge.d.ts'), 'utf8');
  const body = bridgeTypes.slice(bridgeTypes.indexOf('export interface Bridge {'));
  const methods = [...body.slice(0, body.indexOf('\n}')).matchAll(/^ {2}(\w+)\(/gm)].map(([, name]) => name);
  const bridge = entry.createBridge({transport: {send: async () => ({})}});
  assert.deepEqual(methods.sort(), Object.keys(bridge).sort());
});
