// The client library's end-to-end cases, written once and run in each
// browser: the probe extension bundles the packed library and the README's
// examples, and drives quendle-native-host and the test agent through them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import {after, before, describe, test as nodeTest} from 'node:test';

import {bundleClientExtension} from './client-bundle.mjs';
import {dataUrlOf, renderText, sidewaysJpeg} from './client-images.mjs';
import {renderPage, textsMatch} from './images.mjs';
import {Sandbox} from './sandbox.mjs';

const limit = {timeout: 90000};
const test = (name, fn, options = {}) => nodeTest(name, {...limit, ...options}, fn);

const pick = (object, ...keys) => Object.fromEntries(keys.map((key) => [key, object?.[key]]));

// The name the README's examples use.
const readmeHost = 'app.quendle.translator';

const button = {
  width: 300, height: 120, pointSize: 24,
  lines: [{text: 'Quendle reads text', x: 12, baseline: 72}],
};
const poster = {
  width: 7000, height: 7000, pointSize: 200,
  lines: [{text: 'Seven brown foxes jump high', x: 300, baseline: 1000}],
};
const upright = {
  width: 640, height: 700, pointSize: 40,
  lines: [{text: 'Turned on its side', x: 40, baseline: 360}],
};

// One row per line, in source pixels: inside the image and over the line.
function assertRowsOf(image, rows) {
  assert.equal(rows.length, image.lines.length, JSON.stringify(rows));
  rows.forEach((row, index) => {
    const line = image.lines[index];
    assert.ok(textsMatch(row.t, line.text), `"${row.t}" is not "${line.text}"`);
    assert.equal(typeof row.c, 'number');
    const [left, top, right, bottom] = row.b;
    assert.ok(row.b.every(Number.isInteger), `box ${row.b}`);
    assert.ok(left >= 0 && left < right && right <= image.width, `box ${row.b} leaves the image`);
    assert.ok(top >= 0 && top < bottom && bottom <= image.height, `box ${row.b} leaves the image`);
    // Near where the line begins and ends, at the source's scale.
    assert.ok(Math.abs(left - line.x) <= image.pointSize, `box ${row.b} starts far from ${line.x}`);
    assert.ok(right - left >= line.text.length * image.pointSize * 0.4, `box ${row.b} is too narrow`);
    assert.ok(top < line.baseline && bottom > line.baseline - 0.7 * image.pointSize,
        `box ${row.b} misses the line at baseline ${line.baseline}`);
  });
}

// A web server on a loopback address, sending no CORS headers, as most
// sites do: `files` maps each path to [content type, body].
function serve(files, address = '127.0.0.1') {
  const server = http.createServer((request, response) => {
    const [type, body] = files[new URL(request.url, 'http://x').pathname] ?? ['text/plain', 'not found'];
    response.writeHead(body === 'not found' ? 404 : 200, {'content-type': type});
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, address, () =>
      resolve({server, files, port: server.address().port, url: `http://${address}:${server.address().port}`})));
}

// SVGs of one line of text, with and without a size of their own.
const svgLine = (size) => '<svg xmlns="http://www.w3.org/2000/svg"' +
  `${size ? ` width="${size.width}" height="${size.height}"` : ''}>` +
  '<rect width="100%" height="100%" fill="white"/>' +
  '<text x="10" y="60" font-family="DejaVu Sans" font-size="36">Quendle</text></svg>';

// A scripted test agent, in place of the one running.
async function scriptedAgent(sandbox, running, script) {
  await running?.stop();
  return sandbox.startAgent(['--script', sandbox.writeFile(`agent-script-${Date.now()}.json`,
      JSON.stringify(script))], 'quendle-test-agent');
}

const scriptedJob = '00112233445566778899aabbccddeeff';
const accepted = (job = scriptedJob) => ({reply: {type: 'accepted', job}});
const progressFrame = (stage) => ({type: 'progress', stage});
const batchStep = (messages, cursor, finished = false) =>
  ({reply: {type: 'batch', messages, cursor, finished}});

// `start(sandbox, extensionDir)` launches the browser with the bundled probe
// and returns {session, installHost(), onPage(op, ...args)}, where onPage runs
// one of the probe's page operations in a context with a document.
export function clientSuite({browser, start}) {
  describe(`${browser}: the client library`, () => {
    const sandbox = new Sandbox(`client-${browser}`);
    let run;
    let host;
    let agent;
    let imageServer;
    let pageServer;
    const images = {};
    const call = async (op, ...args) => {
      const reply = await run.session.call(op, ...args);
      assert.equal(reply?.error?.message, undefined, `${op}: ${JSON.stringify(reply?.error)}`);
      return reply.result;
    };

    before(async () => {
      run = await start(sandbox, bundleClientExtension(sandbox));
      host = run.installHost();
      assert.equal(host, readmeHost, 'the README names another host');
      agent = await sandbox.startAgent();
      images.button = dataUrlOf(renderText(button), 'image/png');
      images.poster = dataUrlOf(renderText(poster), 'image/png');
      images.sideways = dataUrlOf(sidewaysJpeg(upright), 'image/jpeg');
      images.blank = dataUrlOf(renderText({...button, lines: []}), 'image/png');
      images.page = renderPage();
      images.sliver = dataUrlOf(renderText({width: 1, height: 10000, pointSize: 1, lines: []}), 'image/png');
      // Outside the probe's host permissions, which would let it read the image.
      imageServer = await serve({'/button.png': ['image/png', renderText(button)]}, '127.0.0.2');
      // A page with an image of its own origin, and one of "localhost",
      // another origin of the same server.
      pageServer = await serve({'/button.png': ['image/png', renderText(button)]});
      pageServer.files['/page.html'] = ['text/html', '<!doctype html><meta charset="utf-8">' +
        `<title>A page</title><img id="same" src="/button.png">` +
        `<img id="other" src="http://localhost:${pageServer.port}/button.png">`];
    }, limit);

    after(async () => {
      for (const {server} of [imageServer, pageServer].filter(Boolean)) {
        server.closeAllConnections();
        server.close();
      }
      await agent?.stop();
      await run?.session.close();
      await sandbox.cleanup();
    }, limit);

    test('a 300 x 120 button is read, its line boxed in the button\'s own pixels', async () => {
      // As sent, the host cannot tell it from an image without text.
      const {reply} = await run.session.call('send', host, {type: 'quendle:localLines', dataUrl: images.button});
      assert.deepEqual(reply, {rows: []});
      for (const [as, transport] of [['blob', 'message'], ['bitmap', 'port'], ['canvas', 'message']]) {
        assertRowsOf(button, await call('clientRecognize', host, images.button, {as, transport}));
      }
    });

    test('a 7000 x 7000 poster is scaled down, read, and boxed in its own pixels', async () => {
      const plan = await run.session.call('clientPlan', {width: 7000, height: 7000});
      assert.ok(plan.ok && plan.scale < 0.5 && plan.canvasWidth * plan.canvasHeight <= 12_000_000,
          JSON.stringify(plan));
      assertRowsOf(poster, await call('clientRecognize', host, images.poster));
    });

    test('a canvas whose PNG would pass the data URL limit is sent as JPEG and read', async () => {
      const photo = {width: 4000, height: 3000, pointSize: 160,
        lines: [{text: 'Noise hides no letters', x: 200, baseline: 1500}]};
      const {rows, pngDataUrlBytes} = await call('clientRecognizeNoisy', host, photo);
      assert.ok(pngDataUrlBytes > 6_000_000, `the PNG's data URL has only ${pngDataUrlBytes} bytes`);
      // The engine may also report the noise itself, as rows of spaces.
      assertRowsOf(photo, rows.filter((row) => row.t.trim() !== ''));
    });

    test('a JPEG stored sideways is read upright, as its orientation says', async () => {
      const {reply} = await run.session.call('send', host, {type: 'quendle:localLines', dataUrl: images.sideways});
      assert.deepEqual(reply, {rows: []}, 'the host read an image with an orientation');
      assertRowsOf(upright, await call('clientRecognize', host, images.sideways));
    });

    test('no text gives no rows; an image no plan fits fails as such', async () => {
      assert.deepEqual(await call('clientRecognize', host, images.blank), []);
      const {error} = await run.session.call('clientRecognize', host, images.sliver);
      assert.equal(error?.code, 'IMAGE_NOT_PLANNABLE', JSON.stringify(error));
      assert.equal(error.name, 'BridgeError');
      assert.equal(error.recoverable, false);
      assert.match(error.message, /1 x 10000/);
    });

    test('an update job of the test agent streams to its end through watchJob', async () => {
      for (const transport of ['message', 'port']) {
        const {job, messages, finishedAfter} =
            await call('clientWatchUpdate', host, transport, {currentVersion: '1.0.0'});
        assert.match(job, /^[0-9a-f]{32}$/);
        assert.ok(messages.length >= 2, JSON.stringify(messages));
        assert.deepEqual(messages.slice(0, -1).map((message) => message.type),
            Array(messages.length - 1).fill('progress'), JSON.stringify(messages));
        assert.ok(['check', 'done'].includes(messages.at(-1).type), JSON.stringify(messages));
        assert.equal(finishedAfter, true);
      }
    });

    test('a request the bridge refuses fails with its code, not as unreachable', async () => {
      const {error} = await run.session.call('clientWatchUpdate', host, 'message', {currentVersion: 'v1'});
      assert.deepEqual(pick(error, 'name', 'code', 'kind', 'message', 'recoverable'), {name: 'BridgeError',
        code: 'INVALID_VERSION', kind: undefined, message: 'currentVersion must be a release version',
        recoverable: false});
    });

    test('the README\'s update flow runs as written', async () => {
      const {outcome, steps} = await call('readmeUpdate', '1.0.0');
      assert.match(steps[0], /^updater [0-9]+\.[0-9]+/);
      assert.ok(steps.includes('checking'), JSON.stringify(steps));
      assert.equal(typeof outcome.updated, 'boolean', JSON.stringify(outcome));
    });

    test('the README\'s image element example runs as written', async () => {
      const {result, error} = await run.onPage('readmeOutline', images.button);
      assert.equal(error, undefined, JSON.stringify(error));
      const {rows, outlines, shownWidth, naturalWidth} = result;
      assertRowsOf(button, rows);
      assert.equal(shownWidth * 2, naturalWidth);
      assert.deepEqual(outlines.map((outline) => outline.title), rows.map((row) => row.t));
      outlines.forEach((outline, i) => assert.equal(outline.width, (rows[i].b[2] - rows[i].b[0]) / 2));
    });

    test('an image of another origin without CORS fails as unreadable, found on this side', async () => {
      const {error} = await run.onPage('recognizeImageAt', host, `${imageServer.url}/button.png`);
      assert.equal(error?.code, 'IMAGE_NOT_READABLE', JSON.stringify(error));
      assert.match(error.message, /CORS/);
    });

    test('a host that is not installed fails as unreachable, found on this side', async () => {
      for (const transport of ['message', 'port']) {
        const {error} = await run.session.call('clientWatchUpdate', 'app.quendle.missing', transport,
            {currentVersion: '1.0.0'});
        assert.equal(error?.code, 'HOST_UNREACHABLE', JSON.stringify(error));
        assert.equal(error.kind, 'notInstalled', JSON.stringify(error));
        assert.equal(error.recoverable, false);
        assert.match(error.message, /app\.quendle\.missing: \S/);
      }
    });

    test('HOST_UNREACHABLE says whether the host is not allowed or exited, as the browser tells', async () => {
      const exits = sandbox.writeFile('exits-at-once.sh', '#!/bin/sh\nexit 0\n');
      fs.chmodSync(exits, 0o755);
      run.installTestHost('app.quendle.exits', exits);
      run.installTestHost('app.quendle.forbidden', exits, run.otherExtension);
      const seen = {};
      for (const name of ['app.quendle.exits', 'app.quendle.forbidden']) {
        for (const transport of ['message', 'port']) {
          const {error, sent} = await run.session.call('clientCall', name, 'ping', [], {transport});
          seen[`${name} ${transport}`] = {kind: error?.kind, recoverable: error?.recoverable,
            message: error?.message, sends: sent.length};
        }
      }
      for (const transport of ['message', 'port']) {
        // Sent again, as the next call after a crash succeeds: three tries.
        // Firefox tells of it on a port only.
        const told = browser === 'chromium' || transport === 'port';
        assert.deepEqual(pick(seen[`app.quendle.exits ${transport}`], 'kind', 'recoverable', 'sends'),
            told ? {kind: 'exited', recoverable: true, sends: 3} : {kind: undefined, recoverable: false, sends: 1},
            JSON.stringify(seen));
        // Firefox says of a host that does not allow the extension what it
        // says of one that is not there.
        assert.deepEqual(pick(seen[`app.quendle.forbidden ${transport}`], 'kind', 'recoverable', 'sends'),
            {kind: browser === 'firefox' ? 'notInstalled' : 'notAllowed', recoverable: false, sends: 1},
            JSON.stringify(seen));
      }
    });

    test('a content script reads the page\'s images through the relay, one of another origin by address', async () => {
      const {result, error} = await run.session.call('inContentScript', `${pageServer.url}/page.html`,
          'readImages');
      assert.equal(error, undefined, JSON.stringify(error));
      assertRowsOf(button, result.same);
      assertRowsOf(button, result.other);
      assertRowsOf(button, result.byUrl);
    });

    test('the relay carries no updater request of a content script', async () => {
      const {result, error} = await run.session.call('inContentScript', `${pageServer.url}/page.html`,
          'refusals');
      assert.equal(error, undefined, JSON.stringify(error));
      for (const request of ['ping', 'update']) {
        assert.equal(result[request]?.code, 'RELAY_REFUSED', JSON.stringify(result));
        assert.match(result[request].message, new RegExp(`"${request}" requests`));
      }
      // What a content script cannot read itself fails as such, found on
      // this side (Firefox lets a content script with host permissions read it).
      console.log(`# ${browser}: a content script ${result.other === null ? 'reads' : 'cannot read'} ` +
          'an image of another origin itself');
      if (result.other !== null) assert.equal(result.other.code, 'IMAGE_NOT_READABLE', JSON.stringify(result));
    });

    test('an SVG is read as a Blob and as an image element; without a size, at 300 x 150 in both browsers', async () => {
      for (const as of ['blob', 'element']) {
        const sized = await run.onPage('recognizeSvg', host, svgLine({width: 600, height: 100}), as);
        assert.equal(sized.error, undefined, `${as}: ${JSON.stringify(sized.error)}`);
        assert.equal(sized.result.length, 1, JSON.stringify(sized.result));
        assert.ok(textsMatch(sized.result[0].t, 'Quendle'), JSON.stringify(sized.result));
        const unsized = await run.onPage('recognizeSvg', host, svgLine(), as);
        assert.equal(unsized.error, undefined, `${as}: ${JSON.stringify(unsized.error)}`);
        assert.equal(unsized.result.length, 1, JSON.stringify(unsized.result));
        const [, , right, bottom] = unsized.result[0].b;
        assert.ok(right <= 300 && bottom <= 150 && right > 150, `box ${unsized.result[0].b}`);
      }
    });

    test('over ports, a ping sent behind a recognition is answered before it', async () => {
      const onePort = await call('clientPingBehindRecognition', host, images.page, {onePort: true});
      const ports = await call('clientPingBehindRecognition', host, images.page);
      console.log(`# ping behind a recognition, ms from the start: one port ${JSON.stringify(onePort)}, ` +
          `the bridge's ports ${JSON.stringify(ports)}`);
      assert.ok(onePort.ping >= onePort.recognition, `one port: ${JSON.stringify(onePort)}`);
      assert.ok(ports.rows > 0 && ports.ping < ports.recognition, `ports: ${JSON.stringify(ports)}`);
    });

    describe('with a scripted agent', () => {
      after(async () => {
        await agent?.stop();
        agent = await sandbox.startAgent();
      });

      test('a call is stopped at once by its signal or its time-out, also a watch mid-poll or mid-wait', async () => {
        agent = await scriptedAgent(sandbox, agent, {
          ping: [{noReply: true}],
          poll: [{delayMs: 5000, ...batchStep([], 0)}],
        });
        const aborted = await run.session.call('clientCall', host, 'ping', [], {abortAfterMs: 300});
        assert.equal(aborted.error?.name, 'AbortError', JSON.stringify(aborted));
        assert.ok(aborted.afterAbortMs < 150, `${aborted.afterAbortMs} ms after the abort`);
        const timedOut = await run.session.call('clientCall', host, 'ping', [], {timeoutMs: 500});
        assert.deepEqual(pick(timedOut.error, 'code', 'kind', 'recoverable'),
            {code: 'REPLY_TIMED_OUT', kind: 'timedOut', recoverable: true}, JSON.stringify(timedOut));
        assert.ok(timedOut.elapsedMs < 650, `${timedOut.elapsedMs} ms`);

        const midPoll = await run.session.call('clientWatch', host, scriptedJob, {abortAfterMs: 300});
        assert.equal(midPoll.error?.name, 'AbortError', JSON.stringify(midPoll));
        assert.deepEqual(midPoll.messages, []);
        assert.ok(midPoll.afterAbortMs < 150, `${midPoll.afterAbortMs} ms after the abort`);

        agent = await scriptedAgent(sandbox, agent, {poll: [{reply: {type: 'error',
          code: 'UPDATER_BUSY', message: 'another program holds the package lock', recoverable: true}}]});
        const midWait = await run.session.call('clientWatch', host, scriptedJob,
            {abortAfterMs: 300, retryDelayMs: 5000});
        assert.equal(midWait.error?.name, 'AbortError', JSON.stringify(midWait));
        assert.deepEqual(midWait.polls, [0], 'polled again after the abort');
        assert.ok(midWait.afterAbortMs < 150, `${midWait.afterAbortMs} ms after the abort`);
      });

      test('an agent slower than the bridge\'s time-out gets one start from the README\'s flow, not two', async () => {
        agent = await scriptedAgent(sandbox, agent, {
          ping: [{reply: {type: 'pong', updaterVersion: '1.0.0'}}],
          start: [{delayMs: 11000, ...accepted('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')},
            accepted('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb')],
        });
        const {error} = await run.session.call('readmeUpdate', '1.0.0');
        assert.deepEqual(pick(error, 'code', 'kind', 'recoverable', 'message'), {code: 'UPDATER_UNAVAILABLE',
          kind: 'timedOut', recoverable: true, message: 'updater agent timed out'}, JSON.stringify(error));
        // The agent's next start is its second: the flow sent only one.
        const next = await run.session.call('clientCall', host, 'check', [{}]);
        assert.equal(next.result?.job, 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', JSON.stringify(next));
      }, {timeout: 60000});

      test('a watch resumes from a message\'s cursor after the agent restarts', async () => {
        agent = await scriptedAgent(sandbox, agent, {
          poll: [batchStep([progressFrame('checking'), progressFrame('downloading')], 2)],
        });
        const first = await run.session.call('clientWatch', host, scriptedJob, {count: 2});
        assert.equal(first.error, undefined, JSON.stringify(first));
        assert.deepEqual(first.messages.map(({stage, cursor}) => [stage, cursor]),
            [['checking', 1], ['downloading', 2]]);

        agent = await scriptedAgent(sandbox, agent, {
          poll: [batchStep([progressFrame('installing'),
            {type: 'done', target: 'safari', toVersion: '1.1.0', reloadRecommended: true}], 4, true)],
        });
        const resumed = await run.session.call('clientWatch', host, scriptedJob,
            {cursor: first.messages.at(-1).cursor});
        assert.equal(resumed.error, undefined, JSON.stringify(resumed));
        assert.deepEqual(resumed.polls, [2]);
        assert.deepEqual(resumed.messages.map(({type, cursor}) => [type, cursor]), [['progress', 3], ['done', 4]]);
      });

      test('the README\'s flow ends a cancelled job with an outcome', async () => {
        agent = await scriptedAgent(sandbox, agent, {
          ping: [{reply: {type: 'pong', updaterVersion: '1.0.0'}}],
          start: [accepted()],
          poll: [batchStep([progressFrame('checking')], 1), batchStep([], 1, true)],
        });
        const {result, error} = await run.session.call('readmeUpdate', '1.0.0');
        assert.equal(error, undefined, JSON.stringify(error));
        assert.deepEqual(result.outcome, {updated: false, cancelled: true});
      });
    });

    // Last: it stops the agent.
    test('with the agent stopped, the update fails as the recoverable UPDATER_UNAVAILABLE', async () => {
      await agent.stop();
      const {error} = await run.session.call('clientWatchUpdate', host, 'message', {currentVersion: '1.0.0'});
      assert.equal(error?.code, 'UPDATER_UNAVAILABLE', JSON.stringify(error));
      assert.equal(error.recoverable, true);
    });
  });
}
