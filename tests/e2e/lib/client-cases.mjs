// The client library's end-to-end cases, written once and run in each
// browser: the probe extension bundles the packed library and the README's
// examples, and drives quendle-native-host and the test agent through them.
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, before, describe, test as nodeTest} from 'node:test';

import {bundleClientExtension} from './client-bundle.mjs';
import {dataUrlOf, renderText, sidewaysJpeg} from './client-images.mjs';
import {textsMatch} from './images.mjs';
import {Sandbox} from './sandbox.mjs';

const limit = {timeout: 90000};
const test = (name, fn) => nodeTest(name, limit, fn);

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

// A web server of PNG files on the loopback address, sending no CORS
// headers, as most sites do.
function serve(files) {
  const server = http.createServer((request, response) => {
    const body = files[request.url];
    response.writeHead(body ? 200 : 404, {'content-type': 'image/png'});
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
      resolve({server, url: `http://127.0.0.1:${server.address().port}`})));
}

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
      images.sliver = dataUrlOf(renderText({width: 1, height: 10000, pointSize: 1, lines: []}), 'image/png');
      imageServer = await serve({'/button.png': renderText(button)});
    }, limit);

    after(async () => {
      imageServer?.server.closeAllConnections();
      imageServer?.server.close();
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
      assert.deepEqual(error, {name: 'BridgeError', code: 'INVALID_VERSION',
        message: 'currentVersion must be a release version', recoverable: false});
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
        assert.equal(error.recoverable, false);
        assert.match(error.message, /app\.quendle\.missing: \S/);
      }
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
