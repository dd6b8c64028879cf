// How a call is stopped: by the caller's AbortSignal, or by a time-out of
// its own. Every wait of a call races its stop, so that a stopped call
// rejects at once, whatever it was waiting for; what it waited for is left
// to finish unseen.
//
// A stop belongs to one call, on the event loop that made it.
import {BridgeError, clientErrorCodes} from './bridge-error.js';

export function checkCallOptions(options) {
  const timeoutMs = options?.timeoutMs;
  if (timeoutMs !== undefined && !(Number.isFinite(timeoutMs) && timeoutMs >= 0)) {
    throw new TypeError('timeoutMs must be a number of milliseconds, 0 or more');
  }
  const signal = options?.signal;
  if (signal !== undefined && typeof signal?.addEventListener !== 'function') {
    throw new TypeError('signal must be an AbortSignal');
  }
}

// Runs `run(stop)` with a signal that aborts when the caller's does (with
// its reason) or after `timeoutMs` (with a REPLY_TIMED_OUT failure naming
// `what`).
export async function withStop({signal, timeoutMs} = {}, what, run) {
  checkCallOptions({signal, timeoutMs});
  const controller = new AbortController();
  const onAbort = () => controller.abort(signal.reason);
  let timer;
  if (signal?.aborted) {
    onAbort();
  } else {
    signal?.addEventListener('abort', onAbort, {once: true});
    if (timeoutMs !== undefined) {
      timer = setTimeout(() => controller.abort(new BridgeError(clientErrorCodes.replyTimedOut,
          `${what} had no answer within ${timeoutMs} ms`, {recoverable: true, kind: 'timedOut'})),
      timeoutMs);
    }
  }
  try {
    controller.signal.throwIfAborted();
    return await run(controller.signal);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
  }
}

// `promise`, or the stop's reason as soon as it aborts.
export function stoppable(promise, stop) {
  if (!stop) return promise;
  return new Promise((resolve, reject) => {
    if (stop.aborted) {
      reject(stop.reason);
      return;
    }
    const onAbort = () => reject(stop.reason);
    stop.addEventListener('abort', onAbort, {once: true});
    Promise.resolve(promise).then(resolve, reject)
        .finally(() => stop.removeEventListener('abort', onAbort));
  });
}

// Sleeps, or rejects at once with the stop's reason.
export function pause(ms, stop) {
  return new Promise((resolve, reject) => {
    if (stop?.aborted) {
      reject(stop.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(stop.reason);
    };
    const timer = setTimeout(() => {
      stop?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    stop?.addEventListener('abort', onAbort, {once: true});
  });
}
