// The script's side of the Quendle native bridge.
export {BridgeError, clientErrorCodes} from './bridge-error.js';
export type {BridgeErrorKind, ClientErrorCode, ErrorCode, FailureReply, JobErrorCode,
  ProtocolErrorCode} from './bridge-error.js';
export {createBridge} from './bridge.js';
export type {Accepted, Batch, Bridge, BridgeOptions, CallOptions, Cancelled, CheckFrame, DoneFrame,
  ErrorFrame, Frame, JobMessage, PongFrame, ProgressFrame, Target, Versions, WatchOptions} from
  './bridge.js';
export type {Box, Row} from './plan.js';
export {relayTransport, serveRelay} from './relay.js';
export type {MessagingRuntime, RelayAllowance, RelayOptions, RelayRuntime} from './relay.js';
export {messageTransport, portTransport} from './transport.js';
export type {NativePort, NativeRuntime, Transport} from './transport.js';
