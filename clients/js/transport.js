// Carries one message to the native host and brings back its one reply,
// either as one browser call per message or over one long-lived port.
//
// A transport belongs to one extension context (page or worker); its
// methods are called from that context's event loop only.
import {BridgeError, clientErrorCodes} from './bridge-error.js';

// Firefox names the extension API `browser` and Chromium `chrome`; both
// return promises from the native-messaging calls in Manifest V3.
export function defaultRuntime() {
  const runtime = globalThis.browser?.runtime ?? globalThis.chrome?.runtime;
  if (typeof runtime?.sendNativeMessage !== 'function') {
    throw new BridgeError(clientErrorCodes.hostUnreachable,
        'this context has no native messaging: use it from an extension page or ' +
        'worker of an extension with the "nativeMessaging" permission');
  }
  return runtime;
}

const reasonOf = (error) => String(error?.message ?? error ?? 'no reason given');

function unreachable(host, error) {
  return new BridgeError(clientErrorCodes.hostUnreachable,
      `the browser could not exchange messages with native host ${host}: ${reasonOf(error)}`,
      {cause: error});
}

// One host process per message: the browser starts it, passes the message,
// takes the reply and ends it.
export function messageTransport({host, runtime = defaultRuntime()}) {
  return {
    async send(message) {
      try {
        return await runtime.sendNativeMessage(host, message);
      } catch (error) {
        throw unreachable(host, error);
      }
    },
    close() {},
  };
}

// One host process for many messages. Replies carry no request id; the host
// answers a port's messages in the order they came, so the n-th reply
// belongs to the n-th message still waiting.
export function portTransport({host, runtime = defaultRuntime()}) {
  let port = null;
  let waiting = [];

  const failWaiting = (error) => {
    const failed = waiting;
    waiting = [];
    for (const {reject} of failed) reject(error);
  };

  const connect = () => {
    if (port) return port;
    const opened = runtime.connectNative(host);
    opened.onMessage.addListener((reply) => {
      if (port === opened) waiting.shift()?.resolve(reply);
    });
    opened.onDisconnect.addListener((closed) => {
      if (port !== opened) return;
      port = null;  // The next message starts a new host.
      failWaiting(unreachable(host, closed?.error ?? runtime.lastError ??
          'the host closed the port'));
    });
    port = opened;
    return port;
  };

  return {
    send(message) {
      return new Promise((resolve, reject) => {
        let opened;
        try {
          opened = connect();
        } catch (error) {
          reject(unreachable(host, error));
          return;
        }
        const entry = {resolve, reject};
        waiting.push(entry);
        try {
          opened.postMessage(message);
        } catch (error) {
          waiting = waiting.filter((other) => other !== entry);
          reject(unreachable(host, error));
        }
      });
    },
    // Ends the host; messages still waiting fail.
    close() {
      const closing = port;
      port = null;
      try {
        closing?.disconnect();
      } finally {
        failWaiting(unreachable(host, 'the port was closed before the reply came'));
      }
    },
  };
}
