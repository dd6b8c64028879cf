// Recognition of printed text in whatever image a script holds: it is
// decoded with its own orientation applied, drawn to the host's limits,
// sent, and the rows come back in the image's own pixels.
//
// Call from an extension page, worker or content script; one call draws on
// its own canvas.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {stoppable, withStop} from './call.js';
import {encodeForRecognition} from './encode.js';
import {planRecognition, rowsToSource} from './plan.js';

const isA = (value, name) => typeof globalThis[name] === 'function' && value instanceof globalThis[name];

const notReadable = (why, cause) =>
  new BridgeError(clientErrorCodes.imageNotReadable, why, {cause});

// The size CSS gives an image without one of its own, such as an SVG with
// neither width nor height.
const defaultImageSize = Object.freeze({width: 300, height: 150});

// Decodes with the orientation the image carries (EXIF), so that what is
// drawn is upright and what is sent carries no orientation at all.
async function bitmapOf(source, size = {}) {
  try {
    return await createImageBitmap(source, {imageOrientation: 'from-image', ...size});
  } catch (error) {
    // Engines that predate the option reject it; then their default
    // decides.
    if (error?.name !== 'TypeError') throw error;
    return createImageBitmap(source, size);
  }
}

const drawableBitmap = (bitmap) =>
  ({drawable: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close()});

async function loaded(image) {
  if (image.complete && image.naturalWidth !== 0) return;
  try {
    await image.decode();
  } catch (error) {
    throw notReadable(`the image element ${image.currentSrc || image.src || '(no source)'} ` +
        'could not be loaded', error);
  }
}

async function fromElement(image) {
  await loaded(image);
  try {
    return drawableBitmap(await bitmapOf(image));
  } catch (error) {
    // Chromium makes no bitmap of an SVG without a size of its own, but
    // draws it: at the size it reports, as Firefox decodes it.
    if (error?.name !== 'InvalidStateError') throw error;
    const width = image.naturalWidth || defaultImageSize.width;
    const height = image.naturalHeight || defaultImageSize.height;
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext('2d').drawImage(image, 0, 0, width, height);
    return {drawable: canvas, width, height, release() {}};
  }
}

// createImageBitmap reads no SVG: where there is a document, the Blob is
// shown in an image element instead.
async function fromBlob(blob) {
  try {
    return drawableBitmap(await bitmapOf(blob));
  } catch (error) {
    if (typeof Image !== 'function' || typeof URL.createObjectURL !== 'function') {
      throw notReadable(`the browser could not decode the image: ${error?.message ?? error}` +
          (/svg/i.test(blob.type) ? ' (an SVG is read only where there is a document: a page or ' +
            'a content script, not a worker)' : ''), error);
    }
    const url = URL.createObjectURL(blob);
    const image = new Image();
    image.src = url;
    try {
      const shown = await fromElement(image);
      return {...shown, release() {
        shown.release();
        URL.revokeObjectURL(url);
      }};
    } catch (elementError) {
      URL.revokeObjectURL(url);
      throw notReadable(`the browser could not decode the image: ${error?.message ?? error}`,
          elementError);
    }
  }
}

// What drawImage takes, its size, and how to let go of it.
async function drawableOf(image) {
  if (isA(image, 'ImageBitmap') || isA(image, 'HTMLCanvasElement') || isA(image, 'OffscreenCanvas')) {
    return {drawable: image, width: image.width, height: image.height, release() {}};
  }
  try {
    if (isA(image, 'HTMLImageElement')) return await fromElement(image);
    if (isA(image, 'Blob')) return await fromBlob(image);
  } catch (error) {
    if (error instanceof BridgeError) throw error;
    throw notReadable(`the browser could not decode the image: ${error?.message ?? error}`, error);
  }
  throw notReadable('recognize takes an ImageBitmap, an HTMLImageElement, a Blob or a canvas, ' +
      `not ${Object.prototype.toString.call(image)}`);
}

function drawn(source, plan) {
  const canvas = new OffscreenCanvas(plan.canvasWidth, plan.canvasHeight);
  const context = canvas.getContext('2d');
  // White under the image too: JPEG has no transparency, and transparent
  // pixels would turn black.
  context.fillStyle = '#fff';
  context.fillRect(0, 0, plan.canvasWidth, plan.canvasHeight);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(source, plan.offsetX, plan.offsetY, plan.drawnWidth, plan.drawnHeight);
  return canvas;
}

export function recognize(image, {bridge, signal, timeoutMs} = {}) {
  if (typeof bridge?.readLines !== 'function') {
    return Promise.reject(new TypeError('recognize needs {bridge}, a bridge made by createBridge'));
  }
  return withStop({signal, timeoutMs}, 'the recognition request', async (stop) => {
    const source = await stoppable(drawableOf(image), stop);
    try {
      const plan = planRecognition({width: source.width, height: source.height});
      if (!plan.ok) throw new BridgeError(clientErrorCodes.imageNotPlannable, plan.reason);
      let dataUrl;
      try {
        dataUrl = await stoppable(encodeForRecognition(drawn(source.drawable, plan)), stop);
      } catch (error) {
        if (error instanceof BridgeError || stop.aborted) throw error;
        // A canvas holding another site's image without CORS may not be read.
        const why = error?.name === 'SecurityError' ?
          'an image from another origin can be read only when it is served with CORS' :
          'the browser could not encode the drawn image';
        throw notReadable(`${why}: ${error?.message ?? error}`, error);
      }
      return rowsToSource(await bridge.readLines(dataUrl, {signal: stop}), plan);
    } finally {
      source.release();
    }
  });
}
