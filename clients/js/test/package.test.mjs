import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

const root = path.dirname(path.dirname(new URL(import.meta.url).pathname));

test('the package ships every file its entry points and modules import, the classic script, and no tests', () => {
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--loglevel=silent'],
      {cwd: root, encoding: 'utf8'}));
  const files = new Set(packed.files.map((file) => file.path));
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.dependencies ?? {}), [], 'the package has runtime dependencies');
  const entries = Object.values(manifest.exports).flatMap((entry) =>
    (typeof entry === 'string' ? [entry] : [entry.types, entry.default]));
  const wanted = [...entries, manifest.types].map((file) => path.normalize(file));
  for (const file of files) {
    assert.ok(!/^(test|tools|node_modules)\//.test(file), `${file} is shipped`);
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
  for (const file of ['README.md', 'classic.js']) assert.ok(files.has(file), `${file} is not shipped`);
});

// The modules `file` brings in, itself included.
function graphOf(file, seen = new Set()) {
  if (seen.has(file)) return seen;
  seen.add(file);
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  for (const [, imported] of text.matchAll(/\bfrom\s+'\.\/([^']+)'/g)) graphOf(imported, seen);
  return seen;
}

test('the updater\'s entry point brings in none of recognition', () => {
  const updater = graphOf('index.js');
  for (const file of graphOf('recognition.js')) {
    if (file !== 'bridge-error.js' && file !== 'call.js') assert.ok(!updater.has(file), `index.js imports ${file}`);
  }
});

test('the declarations name what each entry point exports, and what a bridge has', async () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const entry of ['.', './recognition']) {
    const {types, default: module} = manifest.exports[entry];
    const exported = await import(path.join(root, module));
    const declarations = fs.readFileSync(path.join(root, types), 'utf8');
    const declared = [...declarations.matchAll(/^export \{([^}]+)\}/gm)]
        .flatMap(([, names]) => names.split(',').map((name) => name.trim()));
    assert.deepEqual(declared.sort(), Object.keys(exported).sort(), entry);
  }

  const bridgeTypes = fs.readFileSync(path.join(root, 'bridge.d.ts'), 'utf8');
  const body = bridgeTypes.slice(bridgeTypes.indexOf('export interface Bridge {'));
  const methods = [...body.slice(0, body.indexOf('\n}')).matchAll(/^ {2}(\w+)\(/gm)].map(([, name]) => name);
  const {createBridge} = await import('../index.js');
  const bridge = createBridge({transport: {send: async () => ({})}});
  assert.deepEqual(methods.sort(), Object.keys(bridge).sort());
});
