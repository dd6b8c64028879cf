import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {BridgeError, createBridge} from '../index.js';
import {failure, FakeRuntime, inTurn, job} from './fake-runtime.mjs';

const host = 'app.quendle.translator';

function bridgeWith(replies, options = {}) {
  const runtime = new FakeRuntime(inTurn(replies));
  return {runtime, bridge: createBridge({host, runtime, retryDelayMs: 0, ...options})};
}

async function assertFails(promise, code, recoverable, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof BridgeError, String(error));
    assert.equal(error.code, code);
    assert.equal(error.recoverable, recoverable);
    if (message) assert.match(error.message, message);
    return true;
  });
}

describe('bridge requests', () => {
  const pong = {type: 'pong', updaterVersion: '1.0.0', targets: ['safari']};
  const accepted = {type: 'accepted', job};
  const batch = {type: 'batch', messages: [], cursor: 3, finished: false};
  const cancelled = {type: 'cancelled', job, cancelled: true, finished: true};
  // [call, the message it sends, the reply it expects]
  const cases = [
    [(b) => b.ping(), {type: 'ping'}, pong],
    [(b) => b.check(), {type: 'check', target: 'safari'}, accepted],
    [(b) => b.check({currentVersion: '1.0.0', expectedVersion: undefined}),
      {type: 'check', target: 'safari', currentVersion: '1.0.0'}, accepted],
    [(b) => b.update({currentVersion: '1.0.0', expectedVersion: '1.1.0'}),
      {type: 'update', target: 'safari', currentVersion: '1.0.0', expectedVersion: '1.1.0'}, accepted],
    [(b) => b.poll(job, 3), {type: 'poll', job, cursor: 3}, batch],
    [(b) => b.cancel(job), {type: 'cancel', job}, cancelled],
  ];

  test('each call sends its request as the bridge wants it and returns the reply', async () => {
    for (const [call, message, reply] of cases) {
      const {runtime, bridge} = bridgeWith([reply]);
      assert.deepEqual(await call(bridge), reply);
      assert.deepEqual(runtime.sent, [{host, message}]);
      assert.deepEqual(Object.keys(runtime.sent[0].message), Object.keys(message));
    }
  });

  test('a reply of another type fails as unexpected, naming what came', async () => {
    for (const [call, , reply] of cases) {
      const wrong = reply === pong ? accepted : pong;
      await assertFails(call(bridgeWith([wrong]).bridge), 'UNEXPECTED_REPLY', false, /"type"/);
      await assertFails(call(bridgeWith([null]).bridge), 'UNEXPECTED_REPLY', false, /null/);
    }
  });

  test('a failure reply fails with its own code, message and flag', async () => {
    const {runtime, bridge} = bridgeWith([failure('JOB_NOT_FOUND', false, 'no such job')]);
    await assertFails(bridge.poll(job, 0), 'JOB_NOT_FOUND', false, /^no such job$/);
    assert.equal(runtime.sent.length, 1, 'a failure that is not recoverable was sent again');
  });

  // [what, replies, retries, sends, outcome: a code or the reply]
  const retryCases = [
    ['recovers on the second try', [failure('UPDATER_UNAVAILABLE', true), pong], 2, 2, pong],
    ['gives up after the retries', [failure('UPDATER_UNAVAILABLE', true)], 2, 3, 'UPDATER_UNAVAILABLE'],
    ['with no retries tries once', [failure('UPDATER_UNAVAILABLE', true)], 0, 1, 'UPDATER_UNAVAILABLE'],
    ['with more retries tries more', [failure('TOO_MANY_JOBS', true)], 5, 6, 'TOO_MANY_JOBS'],
    ['never retries what is not recoverable', [failure('INVALID_JOB', false), pong], 3, 1, 'INVALID_JOB'],
  ];
  for (const [what, replies, retries, sends, outcome] of retryCases) {
    test(`retrying recoverable failures ${what}`, async () => {
      const {runtime, bridge} = bridgeWith(replies, {retries});
      if (typeof outcome === 'string') await assertFails(bridge.ping(), outcome, outcome !== 'INVALID_JOB');
      else assert.deepEqual(await bridge.ping(), outcome);
      assert.equal(runtime.sent.length, sends);
    });
  }

  test('a host the browser cannot reach fails as such, with the browser\'s words, once', async () => {
    const {runtime, bridge} = bridgeWith([new Error('Specified native messaging host not found.')]);
    await assertFails(bridge.ping(), 'HOST_UNREACHABLE', false, new RegExp(`${host}.*not found`));
    assert.equal(runtime.sent.length, 1);
  });

  test('bad options are refused at once', () => {
    for (const options of [{}, {host: ''}, {host, transport: 'smoke'}, {host, retries: -1},
      {host, retries: 1.5}, {host, retryDelayMs: '5'}]) {
      assert.throws(() => createBridge({runtime: new FakeRuntime(), ...options}), TypeError,
          JSON.stringify(options));
    }
  });

  test('recognition rows come back as the host sent them; anything else is unexpected', async () => {
    const rows = [{t: 'Quendle', c: 0.9, b: [1, 2, 3, 4]}];
    const {runtime, bridge} = bridgeWith([{rows}]);
    assert.deepEqual(await bridge.readLines('data:image/png;base64,AAAA'), rows);
    assert.deepEqual(runtime.sent[0].message, {type: 'quendle:localLines', dataUrl: 'data:image/png;base64,AAAA'});
    for (const reply of [{rows: 'none'}, {rows: [{t: 'x', c: 1, b: [1, 2, 3]}]}, {}, pong]) {
      await assertFails(bridgeWith([reply]).bridge.readLines('x'), 'UNEXPECTED_REPLY', false);
    }
  });
});

describe('watchJob', () => {
  const progress = (stage) => ({type: 'progress', stage});
  const batchOf = (messages, cursor, finished = false) => ({type: 'batch', messages, cursor, finished});

  // Records the waits asked for, and lets each pass at once.
  async function withRecordedWaits(run) {
    const original = globalThis.setTimeout;
    const waits = [];
    globalThis.setTimeout = (fn, ms, ...args) => {
      waits.push(ms);
      return original(fn, 0, ...args);
    };
    try {
      await run();
    } finally {
      globalThis.setTimeout = original;
    }
    return waits;
  }

  test('yields every message once, from each new cursor, until the job has finished', async () => {
    const error = failure('JOB_FAILED', false);
    const {runtime, bridge} = bridgeWith([
      batchOf([progress('checking'), progress('downloading')], 2),
      batchOf([], 2),
      failure('UPDATER_UNAVAILABLE', true),
      batchOf([], 2),
      batchOf([], 2),
      batchOf([progress('installing'), error], 4),
      batchOf([], 4),
      batchOf([{type: 'done', target: 'safari', toVersion: '1.1.0', reloadRecommended: true}], 5, true),
    ]);
    const seen = [];
    const waits = await withRecordedWaits(async () => {
      for await (const message of bridge.watchJob(job, {minDelayMs: 100, maxDelayMs: 200})) {
        seen.push(message.type === 'progress' ? message.stage : message.type);
      }
    });
    // An error frame is a message of the job, not a failure of the call.
    assert.deepEqual(seen, ['checking', 'downloading', 'installing', 'error', 'done']);
    assert.deepEqual(runtime.sent.map(({message}) => message.cursor), [0, 2, 2, 2, 2, 2, 4, 4]);
    // Gentle: longer after each empty batch up to the most, back to the least
    // once news comes. (The zero is the retry of the recoverable failure.)
    assert.deepEqual(waits, [100, 150, 0, 200, 200, 100, 150]);
  });

  test('starts from the cursor given', async () => {
    const {runtime, bridge} = bridgeWith([batchOf([progress('verifying')], 8, true)]);
    const seen = [];
    for await (const message of bridge.watchJob(job, {cursor: 7})) seen.push(message.stage);
    assert.deepEqual(seen, ['verifying']);
    assert.deepEqual(runtime.sent.map(({message}) => message.cursor), [7]);
  });

  test('breaking out stops the polling', async () => {
    const {runtime, bridge} = bridgeWith([batchOf([progress('checking'), progress('downloading')], 2)]);
    for await (const message of bridge.watchJob(job, {minDelayMs: 1})) {
      assert.equal(message.stage, 'checking');
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(runtime.sent.length, 1);
  });

  test('aborting the signal ends a wait at once with its reason and polls no more', async () => {
    const {runtime, bridge} = bridgeWith([batchOf([], 0)]);
    const controller = new AbortController();
    const watching = (async () => {
      for await (const message of bridge.watchJob(job, {minDelayMs: 60000, signal: controller.signal})) {
        assert.fail(`unexpected ${JSON.stringify(message)}`);
      }
    })();
    await new Promise((resolve) => setTimeout(resolve, 10));
    controller.abort(new Error('the user went away'));
    await assert.rejects(watching, /the user went away/);
    assert.equal(runtime.sent.length, 1);
  });

  test('a failed poll ends the iteration with the failure', async () => {
    const {bridge} = bridgeWith([batchOf([progress('checking')], 1), failure('JOB_NOT_FOUND', false)]);
    const seen = [];
    await assertFails((async () => {
      for await (const message of bridge.watchJob(job, {minDelayMs: 1})) seen.push(message.stage);
    })(), 'JOB_NOT_FOUND', false);
    assert.deepEqual(seen, ['checking']);
  });
});

describe('port transport', () => {
  function portBridge() {
    const runtime = new FakeRuntime();
    return {runtime, bridge: createBridge({host, runtime, transport: 'port', retries: 0})};
  }

  test('one port carries every message; replies pair with messages in order', async () => {
    const {runtime, bridge} = portBridge();
    const calls = [bridge.ping(), bridge.poll(job, 0), bridge.readLines('data:,')];
    assert.equal(runtime.ports.length, 1);
    const [port] = runtime.ports;
    assert.deepEqual(port.posted.map((message) => message.type), ['ping', 'poll', 'quendle:localLines']);
    port.reply({type: 'pong', updaterVersion: '1.0.0'});
    port.reply({type: 'batch', messages: [], cursor: 0, finished: true});
    port.reply({rows: []});
    const [pong, batch, rows] = await Promise.all(calls);
    assert.equal(pong.type, 'pong');
    assert.equal(batch.type, 'batch');
    assert.deepEqual(rows, []);
  });

  test('when the host exits, waiting calls fail and the next call opens a new port', async () => {
    const {runtime, bridge} = portBridge();
    const waiting = [bridge.ping(), bridge.ping()];
    runtime.ports[0].hostExits({message: 'Native host has exited.'});
    for (const call of waiting) await assertFails(call, 'HOST_UNREACHABLE', false, /has exited/);
    const next = bridge.ping();
    assert.equal(runtime.ports.length, 2);
    runtime.ports[1].reply({type: 'pong', updaterVersion: '1.0.0'});
    assert.equal((await next).type, 'pong');
  });

  test('closing ends the port and fails the calls still waiting', async () => {
    const {runtime, bridge} = portBridge();
    const waiting = bridge.ping();
    bridge.close();
    assert.equal(runtime.ports[0].disconnected, true);
    await assertFails(waiting, 'HOST_UNREACHABLE', false, /closed/);
  });
});

describe('the default runtime', () => {
  const runtimeOf = (name) => ({
    name,
    async sendNativeMessage() { return {type: 'pong', updaterVersion: '1.0.0', from: name}; },
  });
  // [what, globals, the runtime used, or null when none]
  const cases = [
    ['Firefox\'s browser.runtime first', {browser: {runtime: runtimeOf('browser')}, chrome: {runtime: runtimeOf('chrome')}}, 'browser'],
    ['Chromium\'s chrome.runtime', {chrome: {runtime: runtimeOf('chrome')}}, 'chrome'],
    ['none in a page without native messaging', {chrome: {runtime: {}}}, null],
    ['none outside an extension', {}, null],
  ];
  for (const [what, globals, used] of cases) {
    test(what, async () => {
      const saved = {browser: globalThis.browser, chrome: globalThis.chrome};
      Object.assign(globalThis, {browser: undefined, chrome: undefined}, globals);
      try {
        if (used === null) {
          assert.throws(() => createBridge({host}), (error) => error instanceof BridgeError &&
              error.code === 'HOST_UNREACHABLE' && /nativeMessaging/.test(error.message));
        } else {
          assert.equal((await createBridge({host}).ping()).from, used);
        }
      } finally {
        Object.assign(globalThis, saved);
      }
    });
  }
});
