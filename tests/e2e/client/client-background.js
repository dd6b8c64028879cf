// The probe with the client library bundled: the probe's own operations,
// plus operations that go through the library, and the README's relay for
// the content scripts of the test's pages.
import './background.js';
import './relay-background.js';
import {createBridge, messageTransport, portTransport} from './quendle-client/index.js';
import {planRecognition, recognize} from './quendle-client/recognition.js';
import {updateFrom} from './update-flow.js';
import {pageOps, settle} from './scan.js';

const api = globalThis.browser ?? globalThis.chrome;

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

// A transport that keeps every message it carries, over a built-in one.
function recording(host, transport = 'message') {
  const inner = transport === 'port' ? portTransport({host}) : messageTransport({host});
  const sent = [];
  return {sent, send: (message) => (sent.push(message), inner.send(message)), close: () => inner.close()};
}

// Every message over one native port, its replies taken in order.
function onePortTransport(host) {
  const port = api.runtime.connectNative(host);
  const waiting = [];
  port.onMessage.addListener((reply) => waiting.shift()?.(reply));
  return {
    send: (message) => new Promise((resolve) => {
      waiting.push(resolve);
      port.postMessage(message);
    }),
    close: () => port.disconnect(),
  };
}

// An AbortSignal that aborts `abortAfterMs` after the call starts, and
// when it did.
function abortLater(abortAfterMs) {
  if (abortAfterMs === undefined) return {};
  const controller = new AbortController();
  const stop = {signal: controller.signal};
  setTimeout(() => {
    stop.abortedAt = performance.now();
    controller.abort();
  }, abortAfterMs);
  return stop;
}

// Content scripts of the test's pages ask here what to run, by their id.
const contentRuns = new Map();
let nextRun = 1;
api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  const run = contentRuns.get(message?.id);
  if (message?.probeContent === 'ask' && run) sendResponse({op: run.op, args: run.args});
  if (message?.probeContent === 'done' && run) run.resolve(message.outcome);
  return false;
});

Object.assign(globalThis.probe, {
  // Rows of the image, given as a data URL and handed over as `as`.
  clientRecognize(host, dataUrl, {as = 'blob', transport = 'message'} = {}) {
    return settle(async () => {
      const bridge = createBridge({host, transport});
      try {
        return await recognize(await imageOf(dataUrl, as), {bridge});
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
      const rows = await recognize(canvas, {bridge: createBridge({host})});
      return {rows, pngDataUrlBytes: 22 + 4 * Math.ceil(png.size / 3)};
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

  // One call of a bridge, stopped after `abortAfterMs` or `timeoutMs`:
  // how it ended, how long after the abort, and the messages it sent.
  async clientCall(host, call, args, {timeoutMs, abortAfterMs, transport: kind, ...options} = {}) {
    const transport = recording(host, kind);
    const bridge = createBridge({transport, ...options});
    const stop = abortLater(abortAfterMs);
    const started = performance.now();
    const outcome = await settle(() => bridge[call](...args, {signal: stop.signal, timeoutMs}));
    return {...outcome, sent: transport.sent, elapsedMs: performance.now() - started,
      afterAbortMs: stop.abortedAt && performance.now() - stop.abortedAt};
  },

  // Watches a job from `cursor` until `count` messages have come (or the
  // end, a failure, an abort): the messages, with their cursors, and the
  // polls sent.
  async clientWatch(host, job, {cursor, count = Infinity, abortAfterMs, ...options} = {}) {
    const transport = recording(host);
    const bridge = createBridge({transport, ...options});
    const stop = abortLater(abortAfterMs);
    const messages = [];
    const outcome = await settle(async () => {
      for await (const message of bridge.watchJob(job, {cursor, minDelayMs: 20, signal: stop.signal})) {
        messages.push(message);
        if (messages.length >= count) break;
      }
    });
    return {...outcome, messages, polls: transport.sent.map((message) => message.cursor),
      afterAbortMs: stop.abortedAt && performance.now() - stop.abortedAt};
  },

  // A recognition, and a ping sent right behind it, over a bridge's ports
  // or, as this library did before, over one port for both: when each was
  // answered, in ms from the start.
  clientPingBehindRecognition: (host, dataUrl, {onePort = false} = {}) => settle(async () => {
    const bridge = createBridge(onePort ? {transport: onePortTransport(host)} : {host, transport: 'port'});
    const started = performance.now();
    const done = {};
    const timed = (name, promise) => promise.then((value) => {
      done[name] = Math.round(performance.now() - started);
      return value;
    });
    try {
      const [rows] = await Promise.all([timed('recognition', bridge.readLines(dataUrl)),
        timed('ping', bridge.ping())]);
      return {rows: rows.length, ...done};
    } finally {
      bridge.close();
    }
  }),

  // The README's update flow, as written.
  readmeUpdate(currentVersion) {
    return settle(async () => {
      const steps = [];
      const outcome = await updateFrom(currentVersion, {report: (step) => steps.push(step)});
      return {outcome, steps};
    });
  },

  // Opens `pageUrl` in a tab and runs the content script's operation `op`
  // there.
  async inContentScript(pageUrl, op, ...args) {
    const id = String(nextRun++);
    const outcome = new Promise((resolve) => contentRuns.set(id, {op, args, resolve}));
    const tab = await api.tabs.create({url: `${pageUrl}?probe=${id}`});
    try {
      return await Promise.race([outcome, new Promise((resolve) => setTimeout(() =>
        resolve({error: {message: 'the content script did not answer within 60 s'}}), 60000))]);
    } finally {
      contentRuns.delete(id);
      await api.tabs.remove(tab.id);
    }
  },
});

// Firefox's background is a page: what needs a document runs here too.
if (typeof document !== 'undefined') Object.assign(globalThis.probe, pageOps);
