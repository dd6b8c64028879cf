// The end-to-end cases, written once and run in each browser: the probe
// extension sends real messages through the browser to quendle-native-host,
// which talks to the updater agent (the test agent from a build folder, the
// installed one otherwise), and every reply object the script receives is
// checked member by member.
import assert from 'node:assert/strict';
import {after, before, describe, test as nodeTest} from 'node:test';

import {gifDataUrl, pageHeight, pageLines, pageWidth, pointSize, renderPage,
  textsMatch} from './images.mjs';
import {agentBehindSocket, bedCommand, bedDir, installed, Sandbox} from './sandbox.mjs';

// No case may hang the suite: each gets a minute, each set-up the same.
const limit = {timeout: 60000};
const test = (name, fn, skip = false) => nodeTest(name, {...limit, skip}, fn);

const versionPattern = /^[0-9]+(?:\.[0-9]+){1,3}(?:[-+][0-9A-Za-z.-]+)?$/;
const jobPattern = /^[0-9a-f]{32}$/;

function assertKeys(object, required, optional = []) {
  assert.equal(typeof object, 'object');
  assert.ok(object !== null && !Array.isArray(object), `not an object: ${JSON.stringify(object)}`);
  const keys = Object.keys(object);
  for (const key of required) assert.ok(keys.includes(key), `missing "${key}" in ${JSON.stringify(object)}`);
  for (const key of keys) {
    assert.ok(required.includes(key) || optional.includes(key),
        `unexpected "${key}" in ${JSON.stringify(object)}`);
  }
}

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isVersion = (value) => typeof value === 'string' && versionPattern.test(value);

// A status frame as the bridge rebuilds it: only the listed members, each of
// its checked type.
function assertStatusFrame(frame) {
  switch (frame?.type) {
    case 'pong':
      assertKeys(frame, ['type', 'updaterVersion'], ['targets']);
      assert.ok(isVersion(frame.updaterVersion), `bad updaterVersion in ${JSON.stringify(frame)}`);
      if ('targets' in frame) {
        assert.ok(Array.isArray(frame.targets) && frame.targets.length <= 8);
        for (const target of frame.targets) {
          assert.ok(['safari', 'chromium', 'chromiumWindows'].includes(target));
        }
      }
      break;
    case 'progress':
      assertKeys(frame, ['type', 'stage'], ['mirror', 'percent', 'receivedBytes', 'totalBytes']);
      assert.ok(['checking', 'downloading', 'verifying', 'installing'].includes(frame.stage));
      if ('mirror' in frame) assert.ok(typeof frame.mirror === 'string' && frame.mirror.trim() !== '');
      if ('percent' in frame) assert.ok(isCount(frame.percent) && frame.percent <= 100);
      if ('receivedBytes' in frame) assert.ok(isCount(frame.receivedBytes));
      if ('totalBytes' in frame) assert.ok(isCount(frame.totalBytes));
      break;
    case 'check':
      assertKeys(frame, ['type', 'target', 'hasUpdate', 'recovered'],
          ['installedVersion', 'latestVersion']);
      assert.equal(frame.target, 'safari');
      assert.equal(typeof frame.hasUpdate, 'boolean');
      assert.equal(typeof frame.recovered, 'boolean');
      for (const key of ['installedVersion', 'latestVersion']) {
        if (key in frame) assert.ok(isVersion(frame[key]), `bad ${key} in ${JSON.stringify(frame)}`);
      }
      break;
    case 'done':
      assertKeys(frame, ['type', 'target', 'toVersion', 'reloadRecommended'], ['fromVersion']);
      assert.equal(frame.target, 'safari');
      assert.ok(isVersion(frame.toVersion));
      assert.equal(typeof frame.reloadRecommended, 'boolean');
      if ('fromVersion' in frame) assert.ok(isVersion(frame.fromVersion));
      break;
    case 'error':
      assertFailure(frame);
      break;
    default:
      assert.fail(`not a status frame: ${JSON.stringify(frame)}`);
  }
}

function assertFailure(reply, code, recoverable) {
  assertKeys(reply, ['type', 'code', 'message', 'recoverable']);
  assert.equal(reply.type, 'error');
  assert.match(reply.code, /^[A-Z0-9_]{1,64}$/);
  assert.ok(typeof reply.message === 'string' && reply.message !== '');
  assert.equal(typeof reply.recoverable, 'boolean');
  if (code !== undefined) assert.equal(reply.code, code, JSON.stringify(reply));
  if (recoverable !== undefined) assert.equal(reply.recoverable, recoverable, JSON.stringify(reply));
}

// Every line of the page is found once, in page order, with a box inside
// the image that covers where the line was drawn.
function assertPageRows(reply) {
  assertKeys(reply, ['rows']);
  const {rows} = reply;
  assert.ok(Array.isArray(rows));
  const texts = rows.map((row) => row.t);
  assert.equal(rows.length, pageLines.length, `rows: ${JSON.stringify(texts)}`);
  rows.forEach((row, index) => {
    const line = pageLines[index];
    assertKeys(row, ['t', 'c', 'b']);
    assert.ok(textsMatch(row.t, line.text), `"${row.t}" is not "${line.text}"`);
    assert.equal(typeof row.c, 'number');
    assert.ok(Array.isArray(row.b) && row.b.length === 4 && row.b.every(Number.isInteger),
        `bad box ${JSON.stringify(row.b)}`);
    const [left, top, right, bottom] = row.b;
    assert.ok(left >= 0 && left < right && right <= pageWidth, `box ${row.b} leaves the image`);
    assert.ok(top >= 0 && top < bottom && bottom <= pageHeight, `box ${row.b} leaves the image`);
    // The capitals stand on the baseline, about 0.7 of the point size high.
    assert.ok(top < line.baseline && bottom > line.baseline - 0.7 * pointSize,
        `box ${row.b} misses the line drawn at baseline ${line.baseline}`);
  });
}

// Polls a job from cursor 0 until it reports "finished"; returns all frames.
async function pollToEnd(session, host, job) {
  const frames = [];
  let cursor = 0;
  const deadline = Date.now() + 60000;
  for (;;) {
    const {reply, error} = await session.call('send', host, {type: 'poll', job, cursor});
    assert.equal(error, undefined);
    assertKeys(reply, ['type', 'messages', 'cursor', 'finished']);
    assert.equal(reply.type, 'batch', JSON.stringify(reply));
    assert.ok(Array.isArray(reply.messages) && reply.messages.length <= 64);
    assert.ok(isCount(reply.cursor) && reply.cursor >= cursor, `cursor went from ${cursor} to ${reply.cursor}`);
    assert.equal(typeof reply.finished, 'boolean');
    reply.messages.forEach(assertStatusFrame);
    frames.push(...reply.messages);
    cursor = reply.cursor;
    if (reply.finished) return frames;
    assert.ok(Date.now() < deadline, 'the job did not finish within 60 s');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs the cases in one browser. `start(sandbox)` launches the browser with
// the probe and returns {session, installHost(), echoHost}.
export function bridgeSuite({browser, start}) {
  describe(browser, () => {
    const sandbox = new Sandbox(browser);
    let browserRun;

    before(async () => {
      browserRun = await start(sandbox);
    }, limit);

    after(async () => {
      await browserRun?.session.close();
      await sandbox.cleanup();
    }, limit);

    test('the browser starts a host from its manifest: one process per message, one per port', async () => {
      const {session, echoHost} = browserRun;
      const first = await session.call('send', echoHost, {n: 1});
      const second = await session.call('send', echoHost, {n: 2});
      assert.deepEqual(first.reply?.echo, {n: 1}, JSON.stringify(first));
      assert.deepEqual(second.reply?.echo, {n: 2}, JSON.stringify(second));
      assert.notEqual(first.reply.pid, second.reply.pid);

      const port = await session.call('sendOverPort', echoHost, [{n: 3}, {n: 4}]);
      assert.deepEqual(port.replies.map((reply) => reply.echo), [{n: 3}, {n: 4}]);
      assert.equal(port.replies[0].pid, port.replies[1].pid);
    });

    describe('through quendle-native-host', () => {
      let host;
      let agent;
      let page;
      const send = async (message) => {
        const {reply, error} = await browserRun.session.call('send', host, message);
        assert.equal(error, undefined, `the browser reported: ${error}`);
        return reply;
      };

      before(async () => {
        page = renderPage();
        host = browserRun.installHost();
        agent = await sandbox.startAgent();
      }, limit);

      after(async () => {
        await agent?.stop();
      });

      if (agentBehindSocket) {
        // The agent has not run yet: this ping is what starts it.
        test('the first ping starts the agent behind its socket and gets its pong', async () => {
          const reply = await send({type: 'ping'});
          assert.equal(reply.type, 'pong', JSON.stringify(reply));
        });
      }

      test('ping answers with a pong from the agent', async () => {
        const reply = await send({type: 'ping'});
        assert.equal(reply.type, 'pong', JSON.stringify(reply));
        assertStatusFrame(reply);
      });

      test('a check job is accepted and polled to its last frame', async () => {
        const accepted = await send({type: 'check', target: 'safari', currentVersion: '1.0.0'});
        assertKeys(accepted, ['type', 'job']);
        assert.equal(accepted.type, 'accepted', JSON.stringify(accepted));
        assert.match(accepted.job, jobPattern);

        const frames = await pollToEnd(browserRun.session, host, accepted.job);
        assert.ok(frames.length > 0, 'the job sent no frames');
        if (installed && !bedDir) {
          // Without the bed the installed agent asks the machine's own
          // PackageKit, if there is one: any frame it ends with will do.
          assertStatusFrame(frames.at(-1));
        } else {
          assert.equal(frames.at(-1).type, 'check', JSON.stringify(frames));
        }
      });

      // The installed agent of the package-e2e build updates the bed's demo
      // package through the bed's PackageKit.
      const startJob = async (request) => {
        const accepted = await send(request);
        assert.equal(accepted.type, 'accepted', JSON.stringify(accepted));
        return accepted.job;
      };
      const lastFrame = async (request) =>
        (await pollToEnd(browserRun.session, host, await startJob(request))).at(-1);

      test('a real check, an update to done and a check again, through PackageKit', async () => {
        bedCommand('reset');
        bedCommand('throttle', '0');
        // The demo package's 1.0.0-1 and 1:1.1.0-1 as release versions.
        const before = await lastFrame({type: 'check', target: 'safari'});
        assert.deepEqual(before, {type: 'check', target: 'safari', hasUpdate: true,
          recovered: false, installedVersion: '0.1.0.0-1', latestVersion: '1.1.1.0-1'});

        const frames = await pollToEnd(browserRun.session, host, await startJob(
            {type: 'update', target: 'safari', currentVersion: '0.1.0.0-1', expectedVersion: '1.1.1.0-1'}));
        const stages = frames.filter((frame) => frame.type === 'progress').map((frame) => frame.stage);
        assert.deepEqual([...new Set(stages)], ['checking', 'downloading', 'verifying', 'installing']);
        // The installed agent's host is in quendle-bridge, which this update
        // leaves alone; the bed's agent counts the demo package as the host's.
        assert.deepEqual(frames.at(-1), {type: 'done', target: 'safari', fromVersion: '0.1.0.0-1',
          toVersion: '1.1.1.0-1', reloadRecommended: !installed});

        const after = await lastFrame({type: 'check', target: 'safari'});
        assert.equal(after.installedVersion, '1.1.1.0-1', JSON.stringify(after));
        assert.equal(after.hasUpdate, false, JSON.stringify(after));
      }, !bedDir && 'needs the updater bed that scripts/package-e2e sets up');

      test('a cancel during the download stops the update; a check still sees the old version', async () => {
        bedCommand('reset');
        bedCommand('throttle', '200000');  // about 10 s for the 2 MB package
        try {
          const job = await startJob({type: 'update', target: 'safari', currentVersion: '0.1.0.0-1'});
          const deadline = Date.now() + 30000;
          let cursor = 0;
          for (let downloading = false; !downloading;) {
            const batch = await send({type: 'poll', job, cursor});
            assert.equal(batch.type, 'batch', JSON.stringify(batch));
            assert.equal(batch.finished, false, `the job ended first: ${JSON.stringify(batch)}`);
            cursor = batch.cursor;
            downloading = batch.messages.some((frame) => frame.stage === 'downloading' && frame.percent > 0);
            assert.ok(Date.now() < deadline, 'no download progress within 30 s');
            if (!downloading) await new Promise((resolve) => setTimeout(resolve, 100));
          }
          assert.deepEqual(await send({type: 'cancel', job}),
              {type: 'cancelled', job, cancelled: true, finished: true});
        } finally {
          bedCommand('throttle', '0');
        }
        const check = await lastFrame({type: 'check', target: 'safari'});
        assert.equal(check.installedVersion, '0.1.0.0-1', JSON.stringify(check));
        assert.equal(check.hasUpdate, true, JSON.stringify(check));
      }, !bedDir && 'needs the updater bed that scripts/package-e2e sets up');

      test('a request with an extra member is refused with FORBIDDEN_FIELD', async () => {
        const reply = await send({type: 'ping', extra: 1});
        assert.deepEqual(reply, {
          type: 'error',
          code: 'FORBIDDEN_FIELD',
          message: 'unexpected field extra in bridge request',
          recoverable: false,
        });
      });

      test('text recognition finds the printed lines; a GIF gives no rows', async () => {
        assertPageRows(await send({type: 'quendle:localLines', dataUrl: page}));
        assert.deepEqual(await send({type: 'quendle:localLines', dataUrl: gifDataUrl}), {rows: []});
      });

      test('ten mixed messages over one port are each answered once, in order', async () => {
        const forbidden = ['alpha', 'beta', 'gamma'];
        const messages = [
          {type: 'ping'},
          {type: 'quendle:localLines', dataUrl: page},
          {type: 'ping', [forbidden[0]]: true},
          {type: 'quendle:localLines', dataUrl: gifDataUrl},
          {type: 'ping'},
          {type: 'ping', [forbidden[1]]: true},
          {type: 'quendle:localLines', dataUrl: page},
          {type: 'ping'},
          {type: 'ping', [forbidden[2]]: true},
          {type: 'ping'},
        ];
        const result = await browserRun.session.call('sendOverPort', host, messages);
        assert.equal(result.error, undefined, `the port reported: ${result.error}`);
        assert.equal(result.replies.length, messages.length, JSON.stringify(result.replies));

        // Replies carry no request id: the script pairs them with its
        // messages by order, so they come back in the order of the messages.
        result.replies.forEach((reply, i) => {
          const message = messages[i];
          const context = `reply ${i}: ${JSON.stringify(reply).slice(0, 200)}`;
          if (message.type === 'quendle:localLines') {
            if (message.dataUrl === page) {
              assertPageRows(reply);
            } else {
              assert.deepEqual(reply, {rows: []}, context);
            }
          } else if (Object.keys(message).length === 1) {
            assert.equal(reply.type, 'pong', context);
            assertStatusFrame(reply);
          } else {
            assertFailure(reply, 'FORBIDDEN_FIELD', false);
            assert.equal(reply.message,
                `unexpected field ${Object.keys(message)[1]} in bridge request`, context);
          }
        });
      });

      test('the agent\'s replies reach the script rebuilt, never as sent', async () => {
        // Every reply below carries members, values or frames that must not
        // pass; the last poll step holds a frame that refuses the batch.
        const job = '0123456789abcdef0123456789abcdef';
        const script = {
          ping: [{reply: {type: 'pong', updaterVersion: '2.0.0', debug: 'x',
            targets: ['safari', 'netscape', 7, 'chromium']}}],
          start: [{reply: {type: 'accepted', job, path: '/etc/passwd'}}],
          poll: [
            {reply: {type: 'batch', cursor: 3, finished: false, extra: 1, messages: [
              {type: 'progress', stage: 'downloading', percent: 101, mirror: ' mirror\tone\n', token: 's'},
              {type: 'check', target: 'safari', hasUpdate: true, recovered: false,
                latestVersion: '2.0.0', installedVersion: 'v1', url: 'http://127.0.0.1/'},
              {type: 'error', code: 'JOB_NOT_FOUND', message: '  gone  ', recoverable: true, stack: '?'},
            ]}},
            {reply: {type: 'batch', cursor: 4, finished: true, messages: [{type: 'progress', stage: 'flying'}]}},
          ],
        };
        await agent.stop();
        agent = await sandbox.startAgent(['--script', sandbox.writeFile('agent-script.json', JSON.stringify(script))],
            'quendle-test-agent');

        assert.deepEqual(await send({type: 'ping'}),
            {type: 'pong', updaterVersion: '2.0.0', targets: ['safari', 'chromium']});
        assert.deepEqual(await send({type: 'check', target: 'safari'}), {type: 'accepted', job});
        assert.deepEqual(await send({type: 'poll', job, cursor: 0}), {
          type: 'batch', cursor: 3, finished: false, messages: [
            {type: 'progress', stage: 'downloading', mirror: 'mirror one'},
            {type: 'check', target: 'safari', hasUpdate: true, recovered: false, latestVersion: '2.0.0'},
            {type: 'error', code: 'JOB_NOT_FOUND', message: 'gone', recoverable: true},
          ],
        });
        assertFailure(await send({type: 'poll', job, cursor: 3}), 'BRIDGE_PROTOCOL_ERROR', true);
      }, installed && 'the scripted agent is a test program, never installed');

      // Last: it stops the agent.
      test('with the agent stopped, ping gives UPDATER_UNAVAILABLE', async () => {
        await agent.stop();
        assertFailure(await send({type: 'ping'}), 'UPDATER_UNAVAILABLE', true);
      });
    });
  });
}
