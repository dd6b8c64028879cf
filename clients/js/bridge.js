// The script's side of the updater bridge: the five requests, each answered
// by the reply the host promises for it or failing with a BridgeError, and
// a job's messages as an async iterator.
//
// A bridge belongs to one extension context (page or worker); calls may
// overlap, each gets its own reply.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {recognize} from './recognize.js';
import {messageTransport, portTransport} from './transport.js';

// The bridge accepts only this target in check and update requests.
const target = 'safari';

const describe = (value) => {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.slice(0, 200);
};

const isRow = (row) => typeof row?.t === 'string' && typeof row.c === 'number' &&
    Array.isArray(row.b) && row.b.length === 4 && row.b.every(Number.isInteger);

function pickTransport({host, transport = 'message', runtime}) {
  if (typeof transport === 'object' && typeof transport?.send === 'function') return transport;
  if (typeof host !== 'string' || host === '') {
    throw new TypeError('createBridge needs the native host\'s name as "host"');
  }
  if (transport === 'message') return messageTransport({host, runtime});
  if (transport === 'port') return portTransport({host, runtime});
  throw new TypeError('transport must be "message", "port" or an object with send(message)');
}

function checkCount(name, value, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isSafeInteger(value) || value < 0) {
    throw new TypeError(`${name} must be a whole number of 0 or more`);
  }
  return value;
}

// Sleeps, or rejects at once with the signal's reason when it is aborted.
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, {once: true});
  });
}

// Only the members given: the bridge refuses a member that is present
// with a wrong value, and undefined must not turn into one.
function versionsOf(versions) {
  const members = {};
  for (const key of ['currentVersion', 'expectedVersion']) {
    if (versions?.[key] !== undefined) members[key] = versions[key];
  }
  return members;
}

export function createBridge(options = {}) {
  const transport = pickTransport(options);
  const retries = checkCount('retries', options.retries, 2);
  const retryDelayMs = checkCount('retryDelayMs', options.retryDelayMs, 250);

  // Sends until the reply is not a recoverable failure, at most 1 + retries
  // times, waiting twice as long before each new try.
  async function exchange(message) {
    for (let attempt = 0; ; attempt++) {
      const reply = await transport.send(message);
      if (reply?.type !== 'error') return reply;
      const failure = BridgeError.fromReply(reply);
      if (!failure.recoverable || attempt >= retries) throw failure;
      await pause(retryDelayMs * 2 ** attempt);
    }
  }

  async function request(message, expected) {
    const reply = await exchange(message);
    if (reply?.type !== expected || typeof reply !== 'object') {
      throw new BridgeError(clientErrorCodes.unexpectedReply,
          `the host answered ${message.type} with ${describe(reply)}, not a "${expected}" reply`);
    }
    return reply;
  }

  const bridge = {
    ping: () => request({type: 'ping'}, 'pong'),
    check: (versions) => request({type: 'check', target, ...versionsOf(versions)}, 'accepted'),
    update: (versions) => request({type: 'update', target, ...versionsOf(versions)}, 'accepted'),
    poll: (job, cursor) => request({type: 'poll', job, cursor}, 'batch'),
    cancel: (job) => request({type: 'cancel', job}, 'cancelled'),

    // Polls from `cursor` until the job has finished, yielding each message
    // once. Waits `minDelayMs` after a batch with news and half as long
    // again after each empty one, up to `maxDelayMs`. Breaking out of the
    // loop, or aborting `signal`, stops the polling.
    async* watchJob(job, {cursor = 0, minDelayMs = 100, maxDelayMs = 2000, signal} = {}) {
      let delay = minDelayMs;
      for (;;) {
        signal?.throwIfAborted();
        const batch = await bridge.poll(job, cursor);
        cursor = batch.cursor;
        for (const message of batch.messages) yield message;
        if (batch.finished) return;
        delay = batch.messages.length > 0 ? minDelayMs : Math.min(maxDelayMs, delay * 1.5);
        await pause(delay, signal);
      }
    },

    // The rows the host reads in an image already within its limits, in the
    // image's own pixels.
    async readLines(dataUrl) {
      const reply = await exchange({type: 'quendle:localLines', dataUrl});
      if (!Array.isArray(reply?.rows) || !reply.rows.every(isRow)) {
        throw new BridgeError(clientErrorCodes.unexpectedReply,
            `the host answered a recognition request with ${describe(reply)}, not {"rows": [...]}`);
      }
      return reply.rows;
    },

    recognize: (image, recognizeOptions) => recognize(image, {...recognizeOptions, bridge}),

    close: () => transport.close?.(),
  };
  return bridge;
}
