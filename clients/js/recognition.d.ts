// Printed-text recognition of any image.
export {recognitionLimits} from './limits.js';
export {planRecognition, rowsToSource} from './plan.js';
export type {Box, Plan, PlanRefusal, RecognitionPlan, Row} from './plan.js';
export {recognize} from './recognize.js';
export type {RecognizableImage, RecognizeOptions} from './recognize.js';
