// The failure codes the declarations name are those the native host and
// the updater agent send: read from their sources, never copied, so that a
// code added on either side fails here until the declarations have it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {clientErrorCodes} from '../index.js';

const here = path.dirname(new URL(import.meta.url).pathname);
const repo = path.resolve(here, '..', '..', '..');
const read = (...parts) => fs.readFileSync(path.join(repo, ...parts), 'utf8');

function sourcesUnder(...parts) {
  const dir = path.join(repo, ...parts);
  return fs.readdirSync(dir, {recursive: true}).filter((file) => /\.(cc|h)$/.test(file))
      .map((file) => fs.readFileSync(path.join(dir, file), 'utf8'));
}

// The first argument of every failure the C++ code makes.
const madeIn = (texts, maker) => texts.flatMap((text) =>
  [...text.matchAll(new RegExp(`\\b${maker}\\(\\s*"([A-Z][A-Z0-9_]*)"`, 'g'))].map(([, code]) => code));

function union(declarations, name) {
  const body = declarations.match(new RegExp(`export type ${name} =([^;]+);`))?.[1];
  assert.ok(body, `no type ${name}`);
  return new Set([...body.matchAll(/'([A-Z0-9_]+)'/g)].map(([, code]) => code));
}

const sorted = (codes) => [...new Set(codes)].sort();

test('the declared codes are the bridge\'s, the agent\'s and the client\'s, each once', () => {
  const wire = read('src', 'wire', 'wire_failure.cc');
  const unrecoverable = wire.match(/kUnrecoverableCodes = \{([^}]+)\}/)?.[1];
  assert.ok(unrecoverable, 'no kUnrecoverableCodes in wire_failure.cc');
  const host = [...sourcesUnder('src'), ...sourcesUnder('tools', 'quendle-native-host')];
  const bridge = sorted([...[...unrecoverable.matchAll(/"([A-Z0-9_]+)"/g)].map(([, code]) => code),
    ...madeIn(host, '(?:WireFailure|Failure)')]);

  // The agent's own: those it sends, and those its guide lists.
  const guide = read('docs', 'updater.md');
  const errors = guide.slice(guide.indexOf('## Errors'));
  const listed = [...errors.slice(0, errors.indexOf('\n## ')).matchAll(/^\| `([A-Z0-9_]+)` \|/gm)]
      .map(([, code]) => code);
  assert.ok(listed.length > 0, 'no codes in the Errors table of docs/updater.md');
  const sent = madeIn(sourcesUnder('tools', 'quendle-agent'), 'ErrorFrame');
  const agent = sorted([...listed, ...sent]).filter((code) => !bridge.includes(code));

  const declarations = read('clients', 'js', 'bridge-error.d.ts');
  assert.deepEqual(sorted(union(declarations, 'ProtocolErrorCode')), bridge);
  assert.deepEqual(sorted(union(declarations, 'JobErrorCode')), agent);
  const client = Object.values(clientErrorCodes);
  assert.deepEqual(client.filter((code) => bridge.includes(code) || agent.includes(code)), [],
      'a client code is also the host\'s or the agent\'s');
  const declaredClient = [...declarations.matchAll(/^\s+\w+: '([A-Z0-9_]+)';$/gm)].map(([, code]) => code);
  assert.deepEqual(sorted(declaredClient), sorted(client));
});
