import assert from 'node:assert/strict';
import {test} from 'node:test';
import vm from 'node:vm';

import * as main from '../index.js';
import * as recognition from '../recognition.js';
import {buildClassic, globalName} from '../tools/classic.mjs';

test('the classic build runs as a plain script and defines every export of both entry points', async () => {
  const context = vm.createContext({setTimeout, clearTimeout, AbortController, URL, Blob});
  new vm.Script(buildClassic(), {filename: 'classic.js'}).runInContext(context);
  const library = context[globalName];
  assert.deepEqual(Object.keys(library).sort(), [...Object.keys(main), ...Object.keys(recognition)].sort());
  assert.ok(Object.isFrozen(library));

  const bridge = library.createBridge({transport: {send: async () => ({type: 'pong', updaterVersion: '2.0.0'})}});
  assert.equal((await bridge.ping()).updaterVersion, '2.0.0');
  const refusal = await bridge.readLines('data:,').catch((error) => error);
  assert.ok(refusal instanceof library.BridgeError);
  assert.equal(refusal.code, 'UNEXPECTED_REPLY');
  assert.equal(library.planRecognition({width: 540, height: 620}).scale, 1);
});
