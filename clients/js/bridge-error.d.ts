// The one failure type of this library.

/** Codes of failures found in the script, never sent by the host. */
export declare const clientErrorCodes: Readonly<{
  hostUnreachable: 'HOST_UNREACHABLE';
  unexpectedReply: 'UNEXPECTED_REPLY';
  imageNotReadable: 'IMAGE_NOT_READABLE';
  imageNotPlannable: 'IMAGE_NOT_PLANNABLE';
  imageNotEncodable: 'IMAGE_NOT_ENCODABLE';
}>;

/** Codes the bridge and the updater agent use; the agent may add its own. */
export type ProtocolErrorCode =
  | 'INVALID_REQUEST' | 'INVALID_TYPE' | 'INVALID_TARGET' | 'INVALID_VERSION' | 'INVALID_JOB'
  | 'INVALID_CURSOR' | 'INVALID_PROFILE' | 'REQUEST_TOO_LARGE' | 'FORBIDDEN_FIELD'
  | 'UNSUPPORTED_PLATFORM' | 'UNTRUSTED_PEER' | 'UNTRUSTED_UPDATER' | 'INVALID_UPDATER_PATH'
  | 'JOB_NOT_FOUND' | 'UPDATER_UNAVAILABLE' | 'BRIDGE_PROTOCOL_ERROR';

export type ClientErrorCode = (typeof clientErrorCodes)[keyof typeof clientErrorCodes];

/** A failure reply as the host sends it. */
export interface FailureReply {
  type: 'error';
  code: string;
  message: string;
  recoverable: boolean;
}

export declare class BridgeError extends Error {
  constructor(code: string, message: string, options?: {recoverable?: boolean; cause?: unknown});
  readonly name: 'BridgeError';
  /** A protocol code, a client code, or another code of the agent. */
  readonly code: ProtocolErrorCode | ClientErrorCode | (string & {});
  /** True when the same request may be sent again and may then succeed. */
  readonly recoverable: boolean;
  static fromReply(reply: FailureReply): BridgeError;
}
