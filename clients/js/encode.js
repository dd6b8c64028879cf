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

// FileReader writes the data URL natively. Where there is none (Node),
// the bytes go through btoa in slices; each slice is a new view on the
// buffer, never a subarray(), whose species lookup Firefox refuses in a
// content script, where the buffer belongs to the page's compartment.
function toDataUrl(blob) {
  if (typeof FileReader === 'function') {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }
  return blob.arrayBuffer().then((buffer) => {
    let binary = '';
    // Small slices keep the argument list of fromCharCode within limits.
    for (let i = 0; i < buffer.byteLength; i += 0x8000) {
      const slice = new Uint8Array(buffer, i, Math.min(0x8000, buffer.byteLength - i));
      binary += String.fromCharCode.apply(null, slice);
    }
    return prefixOf(blob.type) + btoa(binary);
  });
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
