// The one failure type of this library: failures the host or the updater
// agent report, and those found here in the script, all carry a code, a
// message for people and whether the same request may be sent again.
//
// Plain value objects; safe to share.

// Codes for failures found on this side of the native host, so that none
// of them is taken for the host's or the agent's.
export const clientErrorCodes = Object.freeze({
  hostUnreachable: 'HOST_UNREACHABLE',
  unexpectedReply: 'UNEXPECTED_REPLY',
  imageNotReadable: 'IMAGE_NOT_READABLE',
  imageNotPlannable: 'IMAGE_NOT_PLANNABLE',
  imageNotEncodable: 'IMAGE_NOT_ENCODABLE',
});

export class BridgeError extends Error {
  constructor(code, message, {recoverable = false, cause} = {}) {
    super(message, cause === undefined ? undefined : {cause});
    this.name = 'BridgeError';
    this.code = code;
    this.recoverable = recoverable;
  }

  // The failure object of a reply: {"type": "error", code, message, recoverable}.
  static fromReply(reply) {
    return new BridgeError(String(reply.code), String(reply.message),
        {recoverable: reply.recoverable === true});
  }
}
