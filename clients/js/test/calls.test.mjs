import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {BridgeError, createBridge} from '../index.js';
import {failure, FakeRuntime, inTurn, job, never} from './fake-runtime.mjs';

const host = 'app.quendle.translator';
const pong = {type: 'pong', updaterVersion: '1.0.0'};
const accepted = {type: 'accepted', job};

function bridgeWith(replies, options = {}) {
  const runtime = new FakeRuntime(inTurn(replies));
  return {runtime, bridge: createBridge({host, runtime, retryDelayMs: 0, ...options})};
}

// Settles within `ms` or fails the test: a stopped call must not wait.
function soon(promise, ms = 200) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still pending after ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

describe('stopping a call', () => {
  // Every call, over a host that never answers.
  const calls = [
    ['ping', (b, o) => b.ping(o)],
    ['check', (b, o) => b.check({}, o)],
    ['update', (b, o) => b.update({currentVersion: '1.0.0'}, o)],
    ['poll', (b, o) => b.poll(job, 0, o)],
    ['cancel', (b, o) => b.cancel(job, o)],
    ['readLines', (b, o) => b.readLines('data:,', o)],
  ];

  test('an abort rejects a pending call at once with the signal\'s reason', async () => {
    for (const [name, call] of calls) {
      const {bridge} = bridgeWith([never]);
      const controller = new AbortController();
      const pending = call(bridge, {signal: controller.signal});
      setTimeout(() => controller.abort(), 5);
      await assert.rejects(soon(pending), {name: 'AbortError'}, name);
      const reason = new Error('the user left');
      await assert.rejects(soon(call(bridge, {signal: AbortSignal.abort(reason)})), reason, name);
    }
  });

  test('a time-out rejects a pending call as REPLY_TIMED_OUT, kind "timedOut"', async () => {
    for (const [name, call] of calls) {
      const {runtime, bridge} = bridgeWith([never]);
      await assert.rejects(soon(call(bridge, {timeoutMs: 20})), (error) => {
        assert.ok(error instanceof BridgeError, String(error));
        assert.deepEqual([error.code, error.kind, error.recoverable], ['REPLY_TIMED_OUT', 'timedOut', true]);
        assert.match(error.message, /within 20 ms/);
        return true;
      }, name);
      assert.equal(runtime.sent.length, 1, name);
    }
  });

  test('an abort during the wait before a retry rejects at once and sends no more', async () => {
    const {runtime, bridge} = bridgeWith([failure('UPDATER_UNAVAILABLE', true)], {retryDelayMs: 60000});
    const controller = new AbortController();
    const pending = bridge.ping({signal: controller.signal});
    setTimeout(() => controller.abort(), 5);
    await assert.rejects(soon(pending), {name: 'AbortError'});
    assert.equal(runtime.sent.length, 1);
  });

  test('the time-out covers the retries too', async () => {
    const {runtime, bridge} = bridgeWith([failure('UPDATER_UNAVAILABLE', true)],
        {retries: 10, retryDelayMs: 15});
    await assert.rejects(soon(bridge.ping({timeoutMs: 40})), {code: 'REPLY_TIMED_OUT'});
    assert.ok(runtime.sent.length >= 2 && runtime.sent.length < 5, `${runtime.sent.length} sends`);
  });

  test('bad call options are refused', async () => {
    const {bridge} = bridgeWith([pong]);
    for (const options of [{timeoutMs: -1}, {timeoutMs: '5'}, {timeoutMs: NaN}, {signal: {}}]) {
      await assert.rejects(bridge.ping(options), TypeError, JSON.stringify(options));
    }
  });
});

describe('no second job', () => {
  const timedOut = failure('UPDATER_UNAVAILABLE', true, 'updater agent timed out');
  const notReached = failure('UPDATER_UNAVAILABLE', true, 'updater agent unavailable: agent connection failed');
  const unreadable = failure('BRIDGE_PROTOCOL_ERROR', true, 'agent returned an unexpected response');
  const exited = new Error('Native host has exited.');
  const busy = failure('TOO_MANY_JOBS', true, 'this profile already runs two jobs');

  test('the bridge\'s fixed messages tell a time-out from a connection that failed', () => {
    assert.equal(BridgeError.fromReply(timedOut).kind, 'timedOut');
    assert.equal(BridgeError.fromReply(notReached).kind, 'unavailable');
    assert.equal(BridgeError.fromReply(failure('UPDATER_UNAVAILABLE', true, 'timed out')).kind, undefined);
    assert.equal(BridgeError.fromReply({...timedOut, code: 'JOB_NOT_FOUND'}).kind, undefined);
  });

  // [what, first failure, call, sends, and the kind of the failure or the reply]
  const cases = [
    ['a start that timed out is not sent again', timedOut, 'update', 1, 'timedOut'],
    ['a check that timed out is not sent again', timedOut, 'check', 1, 'timedOut'],
    ['a ping that timed out is', timedOut, 'ping', 2, 'pong'],
    ['a start whose connection failed is', notReached, 'update', 2, 'accepted'],
    ['a start the agent refused is', busy, 'check', 2, 'accepted'],
    ['a start answered unreadably is not', unreadable, 'update', 1, undefined],
    ['a start whose host exited is not', exited, 'update', 1, 'exited'],
    ['a ping whose host exited is', exited, 'ping', 2, 'pong'],
  ];
  const callOf = {
    ping: (b) => b.ping(),
    check: (b) => b.check(),
    update: (b) => b.update({currentVersion: '1.0.0'}),
  };
  for (const [what, first, call, sends, outcome] of cases) {
    test(what, async () => {
      const {runtime, bridge} = bridgeWith([first, call === 'ping' ? pong : accepted]);
      const result = await callOf[call](bridge).catch((error) => error);
      assert.equal(runtime.sent.length, sends);
      if (result instanceof Error) {
        assert.ok(result instanceof BridgeError, String(result));
        assert.equal(result.kind, outcome);
      } else {
        assert.equal(result.type, outcome);
      }
    });
  }

  test('retryUncertainStarts sends a start that timed out again', async () => {
    const {runtime, bridge} = bridgeWith([timedOut, accepted], {retryUncertainStarts: true});
    assert.deepEqual(await bridge.update({currentVersion: '1.0.0'}), accepted);
    assert.equal(runtime.sent.length, 2);
  });
});

describe('a transport of one\'s own', () => {
  const through = (send, options = {}) =>
    createBridge({transport: {send}, retryDelayMs: 0, ...options});

  test('a plain throw comes back as HOST_UNREACHABLE, with the cause, as the built-in ones do', async () => {
    const cause = new Error('Specified native messaging host not found.');
    let sends = 0;
    const bridge = through(async () => {
      sends++;
      throw cause;
    });
    await assert.rejects(bridge.ping(), (error) => {
      assert.ok(error instanceof BridgeError);
      assert.deepEqual([error.code, error.kind, error.recoverable], ['HOST_UNREACHABLE', 'notInstalled', false]);
      assert.equal(error.cause, cause);
      return true;
    });
    assert.equal(sends, 1);
  });

  test('its recoverable failures are retried like the built-in ones', async () => {
    const replies = [new Error('Native host has exited.'),
      new BridgeError('UPDATER_UNAVAILABLE', 'updater agent unavailable: x', {recoverable: true}), pong];
    const bridge = through(async () => {
      const next = replies.shift();
      if (next instanceof Error) throw next;
      return next;
    });
    assert.deepEqual(await bridge.ping(), pong);
    assert.equal(replies.length, 0);
  });

  test('it gets the call\'s stop signal', async () => {
    let seen;
    const bridge = through((message, {signal}) => {
      seen = signal;
      return new Promise(() => {});
    });
    const pending = bridge.ping({timeoutMs: 10});
    await assert.rejects(soon(pending), {code: 'REPLY_TIMED_OUT'});
    assert.equal(seen.aborted, true);
  });
});
