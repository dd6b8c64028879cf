// Recognition of printed text in an image the script holds.
import type {Bridge} from './bridge.js';
import type {Row} from './plan.js';

export type RecognizableImage = ImageBitmap | HTMLImageElement | Blob | HTMLCanvasElement | OffscreenCanvas;

export interface RecognizeOptions {
  bridge: Bridge;
}

/**
 * The lines of printed text in the image, boxes in the image's own pixels;
 * an empty list when there is none. Fails with BridgeError IMAGE_NOT_READABLE,
 * IMAGE_NOT_PLANNABLE or IMAGE_NOT_ENCODABLE when the image cannot be sent.
 */
export declare function recognize(image: RecognizableImage, options: RecognizeOptions): Promise<Row[]>;
