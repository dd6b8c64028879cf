// The script's side of the updater bridge: the five requests, each answered
// by the reply the host promises for it or failing with a BridgeError, a
// job's messages as an async iterator, and the rows of an image already
// within the host's limits. Every call takes {signal, timeoutMs}.
//
// A bridge belongs to one extension context (page, worker or content
// script); calls may overlap, each gets its own reply.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {pause, stoppable, withStop} from './call.js';
import {openTransport, unreachable} from './transport.js';

// The bridge accepts only this target in check and update requests.
const target = 'safari';

const describe = (value) => {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.slice(0, 200);
};

const isRow = (row) => typeof row?.t === 'string' && typeof row.c === 'number' &&
    Array.isArray(row.b) && row.b.length === 4 && row.b.every(Number.isInteger);

function checkCount(name, value, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isSafeInteger(value) || value < 0) {
    throw new TypeError(`${name} must be a whole number of 0 or more`);
  }
  return value;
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

// After these a start may have begun its job although no "accepted" came:
// sending it again could begin a second one.
const mayHaveBegun = (failure) => failure.kind === 'timedOut' || failure.kind === 'exited' ||
    failure.code === 'BRIDGE_PROTOCOL_ERROR';

export function createBridge(options = {}) {
  const transport = openTransport(options);
  const retries = checkCount('retries', options.retries, 2);
  const retryDelayMs = checkCount('retryDelayMs', options.retryDelayMs, 250);
  const retryUncertainStarts = options.retryUncertainStarts === true;

  // One message to its reply. A transport's own failure becomes a
  // BridgeError as the built-in transports' do.
  async function sendOnce(message, stop) {
    try {
      return await stoppable(transport.send(message, {signal: stop}), stop);
    } catch (error) {
      if (stop.aborted) throw stop.reason;
      throw unreachable(options.host, error);
    }
  }

  // Sends until the reply is not a recoverable failure, at most 1 + retries
  // times, waiting twice as long before each new try; rejects at once when
  // the call is stopped.
  function exchange(message, callOptions, start = false) {
    return withStop(callOptions, `the ${message.type} request`, async (stop) => {
      for (let attempt = 0; ; attempt++) {
        let failure;
        try {
          const reply = await sendOnce(message, stop);
          if (reply?.type !== 'error') return reply;
          failure = BridgeError.fromReply(reply);
        } catch (error) {
          if (stop.aborted || !(error instanceof BridgeError)) throw error;
          failure = error;
        }
        const again = failure.recoverable && attempt < retries &&
            !(start && !retryUncertainStarts && mayHaveBegun(failure));
        if (!again) throw failure;
        await pause(retryDelayMs * 2 ** attempt, stop);
      }
    });
  }

  async function request(message, expected, callOptions, start) {
    const reply = await exchange(message, callOptions, start);
    if (reply?.type !== expected || typeof reply !== 'object') {
      throw new BridgeError(clientErrorCodes.unexpectedReply,
          `the host answered ${message.type} with ${describe(reply)}, not a "${expected}" reply`);
    }
    return reply;
  }

  const bridge = {
    ping: (callOptions) => request({type: 'ping'}, 'pong', callOptions),
    check: (versions, callOptions) =>
      request({type: 'check', target, ...versionsOf(versions)}, 'accepted', callOptions, true),
    update: (versions, callOptions) =>
      request({type: 'update', target, ...versionsOf(versions)}, 'accepted', callOptions, true),
    poll: (job, cursor, callOptions) => request({type: 'poll', job, cursor}, 'batch', callOptions),
    cancel: (job, callOptions) => request({type: 'cancel', job}, 'cancelled', callOptions),

    // Polls from `cursor` until the job has finished, yielding each message
    // once with the cursor that resumes after it. Waits `minDelayMs` after
    // a batch with news and half as long again after each empty one, up to
    // `maxDelayMs`. Breaking out of the loop, or aborting `signal`, stops
    // the polling; after an abort nothing more is yielded.
    async* watchJob(job, {cursor = 0, minDelayMs = 100, maxDelayMs = 2000, signal, timeoutMs} = {}) {
      checkCount('cursor', cursor);
      let delay = minDelayMs;
      for (;;) {
        signal?.throwIfAborted();
        const batch = await bridge.poll(job, cursor, {signal, timeoutMs});
        const {messages} = batch;
        for (let i = 0; i < messages.length; i++) {
          signal?.throwIfAborted();
          // The cursor counts the job's messages: the last of a batch ends
          // at the batch's cursor.
          yield {...messages[i], cursor: Math.max(cursor, batch.cursor - (messages.length - 1 - i))};
        }
        cursor = batch.cursor;
        if (batch.finished) return;
        delay = messages.length > 0 ? minDelayMs : Math.min(maxDelayMs, delay * 1.5);
        await pause(delay, signal);
      }
    },

    // The rows the host reads in an image already within its limits, in the
    // image's own pixels.
    async readLines(dataUrl, callOptions) {
      return rowsOf(await exchange({type: 'quendle:localLines', dataUrl}, callOptions),
          'a recognition request');
    },

    // The rows of the image at `url`, which the extension's background
    // fetches with its host permissions and recognises: for a content
    // script, whose page's images from other sites it cannot read.
    async recognizeUrl(url, callOptions) {
      if (transport.relay !== true) {
        throw new TypeError('recognizeUrl goes through the background: give the bridge ' +
            'transport: relayTransport(), and the background serveRelay({recognize})');
      }
      return rowsOf(await exchange({type: 'quendle:imageUrl', url: String(url)}, callOptions),
          'an image address');
    },

    close: () => transport.close?.(),
  };
  return bridge;
}

function rowsOf(reply, what) {
  if (!Array.isArray(reply?.rows) || !reply.rows.every(isRow)) {
    throw new BridgeError(clientErrorCodes.unexpectedReply,
        `the host answered ${what} with ${describe(reply)}, not {"rows": [...]}`);
  }
  return reply.rows;
}
