// A stand-in for browser.runtime: answers from a script of replies and
// records every message, per call or per port.

export class FakeRuntime {
  constructor(answer) {
    // answer(message) gives the reply, or throws as the browser would.
    this.answer = answer;
    this.sent = [];
    this.ports = [];
  }

  async sendNativeMessage(host, message) {
    this.sent.push({host, message});
    return this.answer(message);
  }

  // Replies are queued and delivered only when the test says so.
  connectNative(host) {
    const port = {
      host,
      posted: [],
      messageListeners: [],
      disconnectListeners: [],
      disconnected: false,
      postMessage(message) {
        if (this.disconnected) throw new Error('Attempting to use a disconnected port object');
        this.posted.push(message);
      },
      disconnect() { this.disconnected = true; },
      onMessage: {addListener: (listener) => port.messageListeners.push(listener)},
      onDisconnect: {addListener: (listener) => port.disconnectListeners.push(listener)},
      reply(message) { for (const listener of port.messageListeners) listener(message); },
      hostExits(error) {
        port.disconnected = true;
        for (const listener of port.disconnectListeners) listener({error});
      },
    };
    this.ports.push(port);
    return port;
  }
}

// A reply that never comes, as from a host that hangs.
export const never = Symbol('never');

// Replies in turn from a list; the last one repeats.
export function inTurn(replies) {
  let next = 0;
  return () => {
    const reply = replies[Math.min(next++, replies.length - 1)];
    if (reply === never) return new Promise(() => {});
    if (reply instanceof Error) throw reply;
    return structuredClone(reply);
  };
}

export const job = '0123456789abcdef0123456789abcdef';

export function failure(code, recoverable, message = `${code} happened`) {
  return {type: 'error', code, message, recoverable};
}
