// The script's side of the Quendle native bridge.
export {BridgeError, clientErrorCodes} from './bridge-error.js';
export type {ClientErrorCode, FailureReply, ProtocolErrorCode} from './bridge-error.js';
export {createBridge} from './bridge.js';
export type {Accepted, Batch, Bridge, BridgeOptions, Cancelled, CheckFrame, DoneFrame, ErrorFrame,
  Frame, PongFrame, ProgressFrame, Target, Versions, WatchOptions} from './bridge.js';
export {recognitionLimits} from './limits.js';
export {planRecognition, rowsToSource} from './plan.js';
export type {Box, Plan, PlanRefusal, RecognitionPlan, Row} from './plan.js';
export {recognize} from './recognize.js';
export type {RecognizableImage, RecognizeOptions} from './recognize.js';
export {messageTransport, portTransport} from './transport.js';
export type {NativeRuntime, Transport} from './transport.js';
