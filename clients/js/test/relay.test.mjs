import assert from 'node:assert/strict';
import http from 'node:http';
import {after, before, describe, test} from 'node:test';

import {BridgeError, createBridge, relayTransport, serveRelay} from '../index.js';
import {failure, FakeRuntime, inTurn, job} from './fake-runtime.mjs';

const host = 'app.quendle.translator';
const rows = [{t: 'Quendle', c: 0.9, b: [1, 2, 3, 4]}];
// The most the relay fetches of an image by address.
const imageLimit = 64 << 20;

// The extension's messaging between a content script and its background,
// as the browsers pass it: structured clones, one listener's response.
function extension(replies, {id = 'ext@quendle.test', senderId = id} = {}) {
  const background = new FakeRuntime(inTurn(replies));
  background.id = id;
  const listeners = [];
  background.onMessage = {
    addListener: (listener) => listeners.push(listener),
    removeListener: (listener) => listeners.splice(listeners.indexOf(listener), 1),
  };
  const content = {
    sendMessage: (message) => new Promise((resolve, reject) => {
      const open = listeners.filter((listener) =>
        listener(structuredClone(message), {id: senderId, tab: {id: 1}},
            (answer) => resolve(structuredClone(answer))) === true);
      if (open.length === 0) reject(new Error('Could not establish connection. Receiving end does not exist.'));
    }),
  };
  return {background, content};
}

function contentBridge(content, options = {}) {
  return createBridge({transport: relayTransport({runtime: content}), retryDelayMs: 0, ...options});
}

describe('the relay', () => {
  test('carries recognition from a content script to the host and back', async () => {
    const {background, content} = extension([{rows}]);
    serveRelay({host, runtime: background});
    assert.deepEqual(await contentBridge(content).readLines('data:image/png;base64,AAAA'), rows);
    assert.deepEqual(background.sent, [{host, message: {type: 'quendle:localLines',
      dataUrl: 'data:image/png;base64,AAAA'}}]);
  });

  test('carries no updater request unless the extension allows it', async () => {
    const {background, content} = extension([{type: 'pong', updaterVersion: '1.0.0'}]);
    const relay = serveRelay({host, runtime: background});
    const bridge = contentBridge(content);
    for (const call of [() => bridge.ping(), () => bridge.update({currentVersion: '1.0.0'}),
      () => bridge.poll(job, 0), () => bridge.cancel(job)]) {
      await assert.rejects(call(), {code: 'RELAY_REFUSED', recoverable: false});
    }
    assert.equal(background.sent.length, 0);
    relay.close();

    serveRelay({host, runtime: background, allow: ['recognition', 'ping']});
    assert.equal((await bridge.ping()).updaterVersion, '1.0.0');
    await assert.rejects(bridge.check(), {code: 'RELAY_REFUSED'});
    assert.equal(background.sent.length, 1);
  });

  test('hands back failures whole, kind included, and the content script\'s bridge retries them', async () => {
    const {background, content} = extension([
      failure('UPDATER_UNAVAILABLE', true, 'updater agent timed out'),
      new Error('Native host has exited.'),
      {type: 'pong', updaterVersion: '1.0.0'},
    ]);
    serveRelay({host, runtime: background, allow: ['ping', 'check']});
    await assert.rejects(contentBridge(content).check(), (error) => {
      assert.ok(error instanceof BridgeError);
      assert.deepEqual([error.code, error.kind, error.recoverable], ['UPDATER_UNAVAILABLE', 'timedOut', true]);
      return true;
    });
    // The exited host is recoverable for a ping: sent again, once, from the content script.
    assert.equal((await contentBridge(content).ping()).type, 'pong');
    assert.equal(background.sent.length, 3);
  });

  test('answers only its own extension, and says so when no background serves it', async () => {
    const stranger = extension([{rows}], {senderId: 'other@example.com'});
    serveRelay({host, runtime: stranger.background});
    await assert.rejects(contentBridge(stranger.content).readLines('data:,'),
        {code: 'HOST_UNREACHABLE', message: /background could not be reached/});
    assert.equal(stranger.background.sent.length, 0);
  });

  test('bad options are refused at once', async () => {
    const {background} = extension([]);
    assert.throws(() => serveRelay({host, runtime: background, allow: ['everything']}), TypeError);
    assert.throws(() => serveRelay({host, runtime: background, recognize: 'yes'}), TypeError);
    assert.throws(() => relayTransport({runtime: {}}), TypeError);
    await assert.rejects(createBridge({host, runtime: background}).recognizeUrl('https://example.com/'), TypeError);
  });
});

describe('images by address through the relay', () => {
  let server;
  let base;
  // What the server wrote of /endless.png before the reader hung up.
  let endlessSent = 0;
  before(async () => {
    server = http.createServer((request, response) => {
      if (request.url === '/endless.png') {
        // No length, and far more than the relay takes: it must stop
        // reading, not hold it all before it finds the image too large.
        response.writeHead(200, {'content-type': 'image/png'});
        const chunk = Buffer.alloc(1 << 20);
        endlessSent = 0;
        const more = () => {
          while (endlessSent < 4 * imageLimit) {
            endlessSent += chunk.length;
            if (!response.write(chunk)) return void response.once('drain', more);
          }
          response.end();
        };
        more();
        return;
      }
      if (request.url === '/cut.png') {
        // The connection ends in the middle of the body.
        response.writeHead(200, {'content-type': 'image/png', 'content-length': '1000'});
        response.write('PNG', () => response.destroy());
        return;
      }
      const types = {'/a.png': 'image/png', '/page.html': 'text/html'};
      const type = types[request.url];
      response.writeHead(type ? 200 : 404, {'content-type': type ?? 'text/plain'});
      response.end(type === 'image/png' ? 'PNG bytes' : 'no');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => server.close());

  function withRecognize() {
    const {background, content} = extension([{rows}]);
    const seen = [];
    const recognize = async (blob, {bridge}) => {
      seen.push({type: blob.type, text: await blob.text()});
      return bridge.readLines('data:image/png;base64,AAAA');
    };
    serveRelay({host, runtime: background, recognize});
    return {background, bridge: contentBridge(content), seen};
  }

  test('the background fetches the image and reads it with the recognize it was given', async () => {
    const {bridge, seen} = withRecognize();
    assert.deepEqual(await bridge.recognizeUrl(`${base}/a.png`), rows);
    assert.deepEqual(seen, [{type: 'image/png', text: 'PNG bytes'}]);
  });

  // [what, address, code]
  const refusals = [
    ['a file on the disk', 'file:///etc/passwd', 'RELAY_REFUSED'],
    ['an extension page', 'chrome-extension://abc/secret.png', 'RELAY_REFUSED'],
    ['no address at all', 'not a url', 'RELAY_REFUSED'],
    ['a page that is not an image', '/page.html', 'IMAGE_NOT_READABLE'],
    ['a missing image', '/gone.png', 'IMAGE_NOT_READABLE'],
    ['an image whose connection is cut', '/cut.png', 'IMAGE_NOT_READABLE'],
  ];
  for (const [what, address, code] of refusals) {
    test(`refuses ${what}`, async () => {
      const {bridge, seen, background} = withRecognize();
      await assert.rejects(bridge.recognizeUrl(address.startsWith('/') ? base + address : address),
          {code, recoverable: false});
      assert.deepEqual(seen, []);
      assert.equal(background.sent.length, 0);
    });
  }

  test('stops reading an image without a length once it passes the limit', async () => {
    const {bridge, seen} = withRecognize();
    await assert.rejects(bridge.recognizeUrl(`${base}/endless.png`),
        {code: 'IMAGE_NOT_READABLE', message: /larger than/, recoverable: false});
    assert.deepEqual(seen, []);
    assert.ok(endlessSent < 2 * imageLimit, `the server wrote ${endlessSent} bytes`);
  });

  test('without recognize the relay reads no images by address', async () => {
    const {background, content} = extension([{rows}]);
    serveRelay({host, runtime: background});
    await assert.rejects(contentBridge(content).recognizeUrl(`${base}/a.png`), {code: 'RELAY_REFUSED'});
  });
});
