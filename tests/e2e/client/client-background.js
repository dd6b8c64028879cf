// The probe with the client library bundled: the probe's own operations,
// plus operations that go through the library.
import './background.js';
import {createBridge, planRecognition} from './quendle-client/index.js';
import {updateFrom} from './update-flow.js';
import {pageOps, settle} from './scan.js';

async function imageOf(dataUrl, as) {
  const blob = await (await fetch(dataUrl)).blob();
  if (as === 'blob') return blob;
  const bitmap = await createImageBitmap(blob, {imageOrientation: 'from-image'});
  if (as === 'bitmap') return bitmap;
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas;
}

Object.assign(globalThis.probe, {
  // Rows of the image, given as a data URL and handed over as `as`.
  clientRecognize(host, dataUrl, {as = 'blob', transport = 'message'} = {}) {
    return settle(async () => {
      const bridge = createBridge({host, transport});
      try {
        return await bridge.recognize(await imageOf(dataUrl, as));
      } finally {
        bridge.close();
      }
    });
  },

  clientPlan: (size) => planRecognition(size),

  // A photo-like canvas: light noise, which PNG cannot shrink, under one
  // line of text. Also hands back the size of its PNG data URL.
  clientRecognizeNoisy(host, {width, height, pointSize, lines}) {
    return settle(async () => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      const pixels = context.createImageData(width, height);
      // The same noise on every run (xorshift32), so the engine sees the
      // same image each time.
      let state = 0x9e3779b9;
      for (let i = 0; i < pixels.data.length; i++) {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        pixels.data[i] = i % 4 === 3 ? 255 : 190 + ((state >>> 0) % 66);
      }
      context.putImageData(pixels, 0, 0);
      context.fillStyle = '#000';
      context.font = `${pointSize}px "DejaVu Sans"`;
      for (const line of lines) context.fillText(line.text, line.x, line.baseline);
      const png = await canvas.convertToBlob({type: 'image/png'});
      const bridge = createBridge({host});
      return {rows: await bridge.recognize(canvas), pngDataUrlBytes: 22 + 4 * Math.ceil(png.size / 3)};
    });
  },

  // Starts an update job and collects its messages through watchJob.
  clientWatchUpdate(host, transport, versions) {
    return settle(async () => {
      const bridge = createBridge({host, transport});
      try {
        const {job} = await bridge.update(versions);
        const messages = [];
        for await (const message of bridge.watchJob(job, {minDelayMs: 50})) messages.push(message);
        // Finished: a further poll still answers, from the end.
        const after = await bridge.poll(job, 0);
        return {job, messages, finishedAfter: after.finished};
      } finally {
        bridge.close();
      }
    });
  },

  // The README's update flow, as written.
  readmeUpdate(currentVersion) {
    return settle(async () => {
      const steps = [];
      const outcome = await updateFrom(currentVersion, (step) => steps.push(step));
      return {outcome, steps};
    });
  },
});

// Firefox's background is a page: what needs a document runs here too.
if (typeof document !== 'undefined') Object.assign(globalThis.probe, pageOps);
