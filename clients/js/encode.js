// Turns a drawn canvas into a data URL the host accepts: PNG when it fits,
// else JPEG at falling quality, which shrinks photos and screenshots most.
//
// Works on one canvas at a time; call from the context that owns it.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {recognitionLimits} from './limits.js';

export const jpegQualities = Object.freeze([0.92, 0.8, 0.65, 0.5, 0.35]);

const prefixOf = (type) => `data:${type};base64,`;

// Base64 turns every 3 bytes, the last group padded, into 4 characters.
export function dataUrlLength(type, bytes) {
  return prefixOf(type).length + 4 * Math.ceil(bytes / 3);
}

async function toDataUrl(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  // Small slices keep the argument list of fromCharCode within limits.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return prefixOf(blob.type) + btoa(binary);
}

// `canvas` needs convertToBlob({type, quality}), as OffscreenCanvas has.
export async function encodeForRecognition(canvas) {
  const limit = recognitionLimits.maxDataUrlBytes;
  const tried = [];
  for (const [type, quality] of [['image/png'], ...jpegQualities.map((q) => ['image/jpeg', q])]) {
    const blob = await canvas.convertToBlob(quality === undefined ? {type} : {type, quality});
    // A browser that cannot write the type falls back to PNG.
    if (blob.type !== type) continue;
    const length = dataUrlLength(type, blob.size);
    if (length <= limit) return toDataUrl(blob);
    tried.push(`${type}${quality === undefined ? '' : ` at ${quality}`}: ${length} bytes`);
  }
  throw new BridgeError(clientErrorCodes.imageNotEncodable,
      `no encoding of the drawn image fits the host's ${limit}-byte data URL limit (${tried.join(', ')})`);
}
