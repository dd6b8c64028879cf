// Printed-text recognition of any image, an entry point of its own so that
// an extension that only drives the updater bundles none of it.
export {recognitionLimits} from './limits.js';
export {planRecognition, rowsToSource} from './plan.js';
export {recognize} from './recognize.js';
