import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {dataUrlLength, encodeForRecognition, jpegQualities} from '../encode.js';
import {BridgeError, createBridge} from '../index.js';
import {recognitionLimits, recognize} from '../recognition.js';
import {FakeRuntime} from './fake-runtime.mjs';

// The largest files whose data URLs still fit: base64 grows by 4/3, in
// groups of 4 characters.
const largestPng = 4_499_982;
const largestJpeg = 4_499_982;

// A canvas whose encodings have the sizes given, per type and quality.
function canvasOf(sizeOf) {
  const asked = [];
  return {
    asked,
    async convertToBlob({type, quality}) {
      asked.push(quality === undefined ? type : `${type} ${quality}`);
      const size = sizeOf(type, quality);
      return new Blob([new Uint8Array(size).fill(0xff)], {type: size === undefined ? 'image/png' : type});
    },
  };
}

describe('encodeForRecognition', () => {
  test('the data URL lengths at the limit', () => {
    assert.equal(dataUrlLength('image/png', largestPng), 5_999_998);
    assert.ok(dataUrlLength('image/png', largestPng + 1) > recognitionLimits.maxDataUrlBytes);
    assert.equal(dataUrlLength('image/jpeg', largestJpeg), 5_999_999);
    assert.ok(dataUrlLength('image/jpeg', largestJpeg + 1) > recognitionLimits.maxDataUrlBytes);
  });

  // [what, size of each encoding, what is asked, the type sent]
  const cases = [
    ['a PNG that fits is sent as PNG', () => largestPng, ['image/png'], 'image/png'],
    ['a PNG one byte too large falls to JPEG', (type) => (type === 'image/png' ? largestPng + 1 : largestJpeg),
      ['image/png', 'image/jpeg 0.92'], 'image/jpeg'],
    ['JPEG quality falls until the image fits',
      (type, quality) => (type === 'image/png' || quality > 0.6 ? 9_000_000 : 1000),
      ['image/png', 'image/jpeg 0.92', 'image/jpeg 0.8', 'image/jpeg 0.65', 'image/jpeg 0.5'], 'image/jpeg'],
  ];
  for (const [what, sizeOf, asked, type] of cases) {
    test(what, async () => {
      const canvas = canvasOf(sizeOf);
      const dataUrl = await encodeForRecognition(canvas);
      assert.deepEqual(canvas.asked, asked);
      assert.ok(dataUrl.startsWith(`data:${type};base64,/`), dataUrl.slice(0, 40));
      assert.ok(dataUrl.length <= recognitionLimits.maxDataUrlBytes);
      const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
      assert.equal(bytes.length, sizeOf(type, jpegQualities.find((q) => asked.at(-1).endsWith(` ${q}`))));
      assert.ok(bytes.every((byte) => byte === 0xff));
    });
  }

  test('when no encoding fits, fails on this side, saying what was tried', async () => {
    const canvas = canvasOf(() => 5_000_000);
    await assert.rejects(encodeForRecognition(canvas), (error) => {
      assert.ok(error instanceof BridgeError);
      assert.equal(error.code, 'IMAGE_NOT_ENCODABLE');
      assert.equal(error.recoverable, false);
      assert.match(error.message, /6000000-byte.*image\/png: 6666690 bytes.*image\/jpeg at 0\.35: 6666691 bytes/);
      return true;
    });
    assert.equal(canvas.asked.length, 1 + jpegQualities.length);
  });

  test('a browser that cannot write JPEG is not sent a mislabelled PNG', async () => {
    const canvas = canvasOf((type) => (type === 'image/png' ? 5_000_000 : undefined));
    await assert.rejects(encodeForRecognition(canvas), {code: 'IMAGE_NOT_ENCODABLE'});
  });
});

describe('recognize', () => {
  const bridge = createBridge({host: 'app.quendle.translator', runtime: new FakeRuntime()});

  test('refuses what it cannot draw, before anything is sent', async () => {
    for (const image of [42, 'https://example.com/a.png', {width: 300, height: 120}, null]) {
      await assert.rejects(recognize(image, {bridge}), {code: 'IMAGE_NOT_READABLE', recoverable: false});
    }
  });

  test('needs a bridge', async () => {
    await assert.rejects(recognize(new Blob([]), {}), TypeError);
    await assert.rejects(recognize(new Blob([])), TypeError);
  });
});
