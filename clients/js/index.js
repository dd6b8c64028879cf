// The script's side of the Quendle native bridge: typed updater requests
// that can be stopped, jobs as async iterators, and the relay that lets a
// content script use them. Recognition of images is the entry point
// ./recognition.js.
export {BridgeError, clientErrorCodes} from './bridge-error.js';
export {createBridge} from './bridge.js';
export {relayTransport, serveRelay} from './relay.js';
export {messageTransport, portTransport} from './transport.js';
