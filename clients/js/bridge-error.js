// The one failure type of this library: failures the host or the updater
// agent report, and those found here in the script, all carry a code, a
// message for people, whether the same request may be sent again, and,
// where one code covers different cases, which one (`kind`).
//
// Plain value objects; safe to share.

// Codes for failures found on this side of the native host, so that none
// of them is taken for the host's or the agent's.
export const clientErrorCodes = Object.freeze({
  hostUnreachable: 'HOST_UNREACHABLE',
  replyTimedOut: 'REPLY_TIMED_OUT',
  relayRefused: 'RELAY_REFUSED',
  unexpectedReply: 'UNEXPECTED_REPLY',
  imageNotReadable: 'IMAGE_NOT_READABLE',
  imageNotPlannable: 'IMAGE_NOT_PLANNABLE',
  imageNotEncodable: 'IMAGE_NOT_ENCODABLE',
});

// The bridge's fixed messages for an agent it could not get an answer
// from: a time-out may have left the request carried out, a failed
// connection never delivered it.
const agentTimedOut = 'updater agent timed out';
const agentUnavailable = 'updater agent unavailable: ';

function kindOf(code, message) {
  if (code !== 'UPDATER_UNAVAILABLE') return undefined;
  if (message === agentTimedOut) return 'timedOut';
  if (message.startsWith(agentUnavailable)) return 'unavailable';
  return undefined;
}

export class BridgeError extends Error {
  constructor(code, message, {recoverable = false, kind, cause} = {}) {
    super(message, cause === undefined ? undefined : {cause});
    this.name = 'BridgeError';
    this.code = code;
    this.recoverable = recoverable;
    this.kind = kind ?? kindOf(code, message);
  }

  // The failure object of a reply: {"type": "error", code, message, recoverable}.
  static fromReply(reply) {
    return new BridgeError(String(reply.code), String(reply.message),
        {recoverable: reply.recoverable === true});
  }

  // What crosses a relay: plain members, as structured cloning keeps them.
  toJSON() {
    return {name: this.name, code: this.code, message: this.message,
      recoverable: this.recoverable, kind: this.kind};
  }
}
