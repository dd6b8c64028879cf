// Carries one message to the native host and brings back its one reply,
// either as one browser call per message or over long-lived ports.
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
        'this context has no native messaging: use it from an extension page or worker of an ' +
        'extension with the "nativeMessaging" permission, or from a content script through ' +
        'relayTransport()');
  }
  return runtime;
}

const reasonOf = (error) => String(error?.message ?? error ?? 'no reason given');

// What the browsers say when they cannot use a host, and whether the same
// message may then get through. Chromium: "Specified native messaging host
// not found.", "Access to the specified native messaging host is
// forbidden.", and for a host that ended, "Native host has exited." or, on
// a port, "Error when communicating with the native messaging host.".
// Firefox: "No such native application NAME", also for a host that does
// not allow the extension; of a host that ended it says nothing on a port
// and "An unexpected error occurred" otherwise.
const hostFailures = [
  {kind: 'notInstalled', recoverable: false, words: /host not found|no such native application/i},
  {kind: 'notAllowed', recoverable: false, words: /forbidden/i},
  {kind: 'exited', recoverable: true, words: /exited|error when communicating with the native/i},
];

// A failure of the browser's native messaging, or of a transport's send,
// as a HOST_UNREACHABLE failure that says which case it was where the
// browser's words tell.
export function unreachable(host, error) {
  if (error instanceof BridgeError) return error;
  const reason = reasonOf(error);
  const known = hostFailures.find(({words}) => words.test(reason));
  return new BridgeError(clientErrorCodes.hostUnreachable,
      `the browser could not exchange messages with native host ${host ?? '(custom transport)'}: ${reason}`,
      {cause: error, kind: known?.kind, recoverable: known?.recoverable ?? false});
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

// One long-lived port to the host and the queue of messages it carries.
// Replies carry no request id; the host answers a port's messages in the
// order they came, so the n-th reply belongs to the n-th message still
// waiting. A message whose caller stopped waiting keeps its place.
function lane(host, runtime) {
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
      // Firefox gives no error when the host ended of itself.
      failWaiting(unreachable(host, closed?.error ?? runtime.lastError ??
          'the host exited and closed the port'));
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
    close() {
      const closing = port;
      port = null;
      try {
        closing?.disconnect();
      } finally {
        failWaiting(new BridgeError(clientErrorCodes.hostUnreachable,
            `the port to native host ${host} was closed before the reply came`, {kind: 'closed'}));
      }
    },
  };
}

// One host process for the updater's messages and, once an image is sent,
// another for recognition: the host answers a port in order, so a ping
// behind a recognition on one port would wait until the image is read.
export function portTransport({host, runtime = defaultRuntime()}) {
  const updater = lane(host, runtime);
  const recognition = lane(host, runtime);
  return {
    send: (message) =>
      (message?.type === 'quendle:localLines' ? recognition : updater).send(message),
    // Ends the hosts; messages still waiting fail.
    close() {
      try {
        updater.close();
      } finally {
        recognition.close();
      }
    },
  };
}

// The transport that createBridge's options name.
export function openTransport({host, transport = 'message', runtime}) {
  if (typeof transport === 'object' && typeof transport?.send === 'function') return transport;
  if (typeof host !== 'string' || host === '') {
    throw new TypeError('createBridge needs the native host\'s name as "host"');
  }
  if (transport === 'message') return messageTransport({host, runtime});
  if (transport === 'port') return portTransport({host, runtime});
  throw new TypeError('transport must be "message", "port" or an object with send(message)');
}
