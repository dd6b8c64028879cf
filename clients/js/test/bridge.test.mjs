import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {BridgeError, createBridge} from '../index.js';
import {failure, FakeRuntime, inTurn, job, never} from './fake-runtime.mjs';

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

  test('each message carries the cursor that resumes after it; a resumed watch starts there', async () => {
    const {runtime, bridge} = bridgeWith([
      batchOf([progress('checking'), progress('downloading')], 2),
      batchOf([progress('verifying')], 3),
      batchOf([progress('installing'), {type: 'done', target: 'safari', toVersion: '1.1.0',
        reloadRecommended: false}], 5, true),
    ]);
    const seen = [];
    for await (const message of bridge.watchJob(job, {minDelayMs: 1})) {
      seen.push([message.type === 'progress' ? message.stage : message.type, message.cursor]);
      if (message.cursor === 3) break;
    }
    assert.deepEqual(seen, [['checking', 1], ['downloading', 2], ['verifying', 3]]);
    for await (const message of bridge.watchJob(job, {cursor: seen.at(-1)[1]})) {
      seen.push([message.type === 'progress' ? message.stage : message.type, message.cursor]);
    }
    assert.deepEqual(seen.slice(3), [['installing', 4], ['done', 5]]);
    assert.deepEqual(runtime.sent.map(({message}) => message.cursor), [0, 2, 3]);
  });

  // A watch aborted `afterMs` after it starts, or once it has yielded its
  // first message: what it yielded, how it ended and how late.
  async function abortedWatch(replies, options, {afterMs, afterFirst = false}) {
    const {runtime, bridge} = bridgeWith(replies, options);
    const controller = new AbortController();
    let abortedAt;
    const abort = () => {
      abortedAt = Date.now();
      controller.abort();
    };
    if (afterMs !== undefined) setTimeout(abort, afterMs);
    const seen = [];
    const outcome = await (async () => {
      for await (const message of bridge.watchJob(job, {minDelayMs: 1, signal: controller.signal})) {
        seen.push(message.stage);
        if (afterFirst) abort();
      }
    })().catch((error) => error);
    return {runtime, seen, outcome, late: Date.now() - abortedAt};
  }

  test('an abort during a poll in flight ends the watch at once, with nothing more yielded', async () => {
    const {seen, outcome, late} = await abortedWatch([never], {}, {afterMs: 20});
    assert.equal(outcome?.name, 'AbortError');
    assert.deepEqual(seen, []);
    assert.ok(late < 100, `ended ${late} ms after the abort`);
  });

  test('an abort while a message is held yields no more of its batch', async () => {
    const {seen, outcome} = await abortedWatch(
        [batchOf([progress('checking'), progress('downloading'), progress('verifying')], 3)], {},
        {afterFirst: true});
    assert.equal(outcome?.name, 'AbortError');
    assert.deepEqual(seen, ['checking']);
  });

  test('an abort during the wait before a retry ends the watch at once, polling no more', async () => {
    const {runtime, seen, outcome, late} = await abortedWatch([failure('UPDATER_UNAVAILABLE', true)],
        {retryDelayMs: 60000}, {afterMs: 20});
    assert.equal(outcome?.name, 'AbortError', String(outcome));
    assert.deepEqual(seen, []);
    assert.equal(runtime.sent.length, 1);
    assert.ok(late < 100, `ended ${late} ms after the abort`);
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

  test('one port carries the updater\'s messages in order; recognition has a port of its own', async () => {
    const {runtime, bridge} = portBridge();
    const calls = [bridge.ping(), bridge.readLines('data:,'), bridge.poll(job, 0)];
    assert.equal(runtime.ports.length, 2);
    const [updater, recognition] = runtime.ports;
    assert.deepEqual(updater.posted.map((message) => message.type), ['ping', 'poll']);
    assert.deepEqual(recognition.posted.map((message) => message.type), ['quendle:localLines']);
    // The updater's replies do not wait for the image.
    updater.reply({type: 'pong', updaterVersion: '1.0.0'});
    updater.reply({type: 'batch', messages: [], cursor: 0, finished: true});
    assert.equal((await calls[0]).type, 'pong');
    assert.equal((await calls[2]).type, 'batch');
    recognition.reply({rows: []});
    assert.deepEqual(await calls[1], []);
  });

  test('a call that stops waiting keeps its place: the next reply is still the next call\'s', async () => {
    const {runtime, bridge} = portBridge();
    const controller = new AbortController();
    const first = bridge.ping({signal: controller.signal});
    const second = bridge.poll(job, 0);
    controller.abort();
    await assert.rejects(first, {name: 'AbortError'});
    const [port] = runtime.ports;
    port.reply({type: 'pong', updaterVersion: '1.0.0'});
    port.reply({type: 'batch', messages: [], cursor: 0, finished: true});
    assert.equal((await second).type, 'batch');
  });

  test('when the host exits, waiting calls fail as recoverable and the next call opens a new port', async () => {
    const {runtime, bridge} = portBridge();
    const waiting = [bridge.ping(), bridge.ping()];
    runtime.ports[0].hostExits({message: 'Native host has exited.'});
    for (const call of waiting) {
      await assert.rejects(call, {code: 'HOST_UNREACHABLE', kind: 'exited', recoverable: true});
    }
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
    await assert.rejects(waiting, {code: 'HOST_UNREACHABLE', kind: 'closed', recoverable: false});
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
