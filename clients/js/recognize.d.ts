// Recognition of printed text in an image the script holds.
import type {Bridge, CallOptions} from './bridge.js';
import type {Row} from './plan.js';

// The document's image types where the project has them (lib "DOM"), and
// none in a worker's (lib "WebWorker").
type Prototype<Name extends string> =
  typeof globalThis extends Record<Name, {prototype: infer T}> ? T : never;

export type RecognizableImage = ImageBitmap | Blob | OffscreenCanvas |
  Prototype<'HTMLImageElement'> | Prototype<'HTMLCanvasElement'>;

export interface RecognizeOptions extends CallOptions {
  bridge: Bridge;
}

/**
 * The lines of printed text in the image, boxes in the image's own pixels;
 * an empty list when there is none. Fails with BridgeError IMAGE_NOT_READABLE,
 * IMAGE_NOT_PLANNABLE or IMAGE_NOT_ENCODABLE when the image cannot be sent.
 */
export declare function recognize(image: RecognizableImage, options: RecognizeOptions): Promise<Row[]>;
