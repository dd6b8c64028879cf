// The script's side of the Quendle native bridge: typed updater requests,
// jobs as async iterators, and printed-text recognition of any image.
export {BridgeError, clientErrorCodes} from './bridge-error.js';
export {createBridge} from './bridge.js';
export {recognitionLimits} from './limits.js';
export {planRecognition, rowsToSource} from './plan.js';
export {recognize} from './recognize.js';
export {messageTransport, portTransport} from './transport.js';
