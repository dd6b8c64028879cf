// Recognition of printed text in whatever image a script holds: it is
// decoded with its own orientation applied, drawn to the host's limits,
// sent, and the rows come back in the image's own pixels.
//
// Call from an extension page or worker; one call draws on its own canvas.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {encodeForRecognition} from './encode.js';
import {planRecognition, rowsToSource} from './plan.js';

const isA = (value, name) => typeof globalThis[name] === 'function' && value instanceof globalThis[name];

const notReadable = (why, cause) =>
  new BridgeError(clientErrorCodes.imageNotReadable, why, cause === undefined ? {} : {cause});

// Decodes with the orientation the image carries (EXIF), so that what is
// drawn is upright and what is sent carries no orientation at all.
async function bitmapOf(source) {
  try {
    try {
      return await createImageBitmap(source, {imageOrientation: 'from-image'});
    } catch (error) {
      // Engines that predate the option reject it; then their default
      // decides.
      if (error?.name !== 'TypeError') throw error;
      return await createImageBitmap(source);
    }
  } catch (error) {
    throw notReadable(`the browser could not decode the image: ${error?.message ?? error}`, error);
  }
}

// What drawImage takes, and whether it is ours to close.
async function drawableOf(image) {
  if (isA(image, 'ImageBitmap')) return {drawable: image, owned: false};
  if (isA(image, 'HTMLCanvasElement') || isA(image, 'OffscreenCanvas')) {
    return {drawable: image, owned: false};
  }
  if (isA(image, 'HTMLImageElement')) {
    if (!image.complete || image.naturalWidth === 0) {
      try {
        await image.decode();
      } catch (error) {
        throw notReadable(`the image element ${image.currentSrc || image.src || '(no source)'} ` +
            'could not be loaded', error);
      }
    }
    return {drawable: await bitmapOf(image), owned: true};
  }
  if (isA(image, 'Blob')) return {drawable: await bitmapOf(image), owned: true};
  throw notReadable('recognize takes an ImageBitmap, an HTMLImageElement, a Blob or a canvas, ' +
      `not ${Object.prototype.toString.call(image)}`);
}

export async function recognize(image, {bridge} = {}) {
  if (typeof bridge?.readLines !== 'function') {
    throw new TypeError('recognize needs {bridge}, a bridge made by createBridge');
  }
  const {drawable, owned} = await drawableOf(image);
  try {
    const plan = planRecognition({width: drawable.width, height: drawable.height});
    if (!plan.ok) throw new BridgeError(clientErrorCodes.imageNotPlannable, plan.reason);
    const canvas = new OffscreenCanvas(plan.canvasWidth, plan.canvasHeight);
    const context = canvas.getContext('2d');
    // White under the image too: JPEG has no transparency, and transparent
    // pixels would turn black.
    context.fillStyle = '#fff';
    context.fillRect(0, 0, plan.canvasWidth, plan.canvasHeight);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(drawable, plan.offsetX, plan.offsetY, plan.drawnWidth, plan.drawnHeight);
    let dataUrl;
    try {
      dataUrl = await encodeForRecognition(canvas);
    } catch (error) {
      if (error instanceof BridgeError) throw error;
      // A canvas holding another site's image without CORS may not be read.
      const why = error?.name === 'SecurityError' ?
        'an image from another origin can be read only when it is served with CORS' :
        'the browser could not encode the drawn image';
      throw notReadable(`${why}: ${error?.message ?? error}`, error);
    }
    return rowsToSource(await bridge.readLines(dataUrl), plan);
  } finally {
    if (owned) drawable.close();
  }
}
