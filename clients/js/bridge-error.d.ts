// The one failure type of this library.

/** Codes of failures found in the script, never sent by the host. */
export declare const clientErrorCodes: Readonly<{
  hostUnreachable: 'HOST_UNREACHABLE';
  replyTimedOut: 'REPLY_TIMED_OUT';
  relayRefused: 'RELAY_REFUSED';
  unexpectedReply: 'UNEXPECTED_REPLY';
  imageNotReadable: 'IMAGE_NOT_READABLE';
  imageNotPlannable: 'IMAGE_NOT_PLANNABLE';
  imageNotEncodable: 'IMAGE_NOT_ENCODABLE';
}>;

/** The bridge's own codes, which the updater agent shares. */
export type ProtocolErrorCode =
  | 'INVALID_REQUEST' | 'INVALID_TYPE' | 'INVALID_TARGET' | 'INVALID_VERSION' | 'INVALID_JOB'
  | 'INVALID_CURSOR' | 'INVALID_PROFILE' | 'REQUEST_TOO_LARGE' | 'FORBIDDEN_FIELD'
  | 'UNSUPPORTED_PLATFORM' | 'UNTRUSTED_PEER' | 'UNTRUSTED_UPDATER' | 'INVALID_UPDATER_PATH'
  | 'JOB_NOT_FOUND' | 'UPDATER_UNAVAILABLE' | 'BRIDGE_PROTOCOL_ERROR';

/** The updater agent's codes of its own: a start it refuses, a job that fails. */
export type JobErrorCode =
  | 'CANCELLED' | 'DOWNLOAD_FAILED' | 'HASH_MISMATCH' | 'NOT_AUTHORIZED' | 'NO_UPDATE'
  | 'PACKAGEKIT_UNAVAILABLE' | 'PACKAGE_NOT_INSTALLED' | 'TIMED_OUT' | 'TOO_MANY_JOBS'
  | 'UNTRUSTED_PACKAGE' | 'UPDATER_BUSY' | 'UPDATER_RESTARTED' | 'UPDATE_FAILED'
  | 'UPDATE_INCOMPLETE' | 'VERSION_MISMATCH' | 'VERSION_NOT_EXPRESSIBLE';

export type ClientErrorCode = (typeof clientErrorCodes)[keyof typeof clientErrorCodes];

export type ErrorCode = ProtocolErrorCode | JobErrorCode | ClientErrorCode;

/**
 * Which case of its code a failure is, where one code covers several:
 * - "timedOut": no answer came in time (UPDATER_UNAVAILABLE "updater agent
 *   timed out", REPLY_TIMED_OUT); the request may have been carried out.
 * - "unavailable": the agent could not be reached (UPDATER_UNAVAILABLE
 *   "updater agent unavailable: ..."); the request was not delivered.
 * - "notInstalled", "notAllowed", "exited": why the browser could not use
 *   the host (HOST_UNREACHABLE), where it says so.
 * - "closed": the bridge was closed while the call waited.
 */
export type BridgeErrorKind = 'timedOut' | 'unavailable' | 'notInstalled' | 'notAllowed' |
  'exited' | 'closed';

/** A failure reply as the host sends it. */
export interface FailureReply {
  type: 'error';
  code: string;
  message: string;
  recoverable: boolean;
}

export declare class BridgeError extends Error {
  constructor(code: ErrorCode, message: string,
    options?: {recoverable?: boolean; kind?: BridgeErrorKind; cause?: unknown});
  readonly name: 'BridgeError';
  readonly code: ErrorCode;
  /** True when the same request may be sent again and may then succeed. */
  readonly recoverable: boolean;
  readonly kind: BridgeErrorKind | undefined;
  static fromReply(reply: FailureReply): BridgeError;
  toJSON(): {name: 'BridgeError'; code: ErrorCode; message: string; recoverable: boolean;
    kind: BridgeErrorKind | undefined};
}
