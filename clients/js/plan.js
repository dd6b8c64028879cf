// The drawing plan that brings an image of any size into the host's
// recognition limits, and the mapping of recognized boxes back to the image.
//
// Pure functions of their arguments; safe to call from any context.
import {recognitionLimits as limits} from './limits.js';

// Products of scales and sides pick up float noise (6000.000000001); a
// drawn length within this of a whole pixel counts as that pixel.
const slack = 1e-7;

// The whole pixels a drawn length covers.
const cover = (length) => Math.ceil(length - slack);

const isSide = (value) => Number.isSafeInteger(value) && value > 0;

function refusal(reason) {
  return {ok: false, reason};
}

export function planRecognition(size) {
  const width = size?.width;
  const height = size?.height;
  if (!isSide(width) || !isSide(height)) {
    return refusal(`image size must be whole pixels above zero, not ${width} x ${height}`);
  }
  // Small images grow until both sides reach the minimum or the factor
  // reaches its cap; nothing may grow past the maximum sides or area.
  const reach = Math.max(limits.minWidth / width, limits.minHeight / height);
  const fit = Math.min(limits.maxWidth / width, limits.maxHeight / height,
      Math.sqrt(limits.maxPixels / (width * height)));
  let scale = Math.min(fit, Math.min(Math.max(reach, 1), limits.maxUpscale));
  // Whole pixels round up, which can lift the area just past its limit:
  // shrink by one pixel on the side that costs least until it fits.
  for (;;) {
    const drawnWidth = cover(width * scale);
    const drawnHeight = cover(height * scale);
    const area = Math.max(drawnWidth, limits.minWidth) * Math.max(drawnHeight, limits.minHeight);
    if (area <= limits.maxPixels) break;
    scale = Math.max((drawnWidth - 1) / width, (drawnHeight - 1) / height);
  }
  const drawnWidth = width * scale;
  const drawnHeight = height * scale;
  if (drawnWidth < 1 || drawnHeight < 1) {
    return refusal(`a ${width} x ${height} image fits ${limits.maxWidth} x ${limits.maxHeight} ` +
        `pixels only when drawn less than one pixel ${drawnWidth < 1 ? 'wide' : 'high'}`);
  }
  const canvasWidth = Math.max(cover(drawnWidth), limits.minWidth);
  const canvasHeight = Math.max(cover(drawnHeight), limits.minHeight);
  return {
    ok: true,
    scale,
    // What is still too narrow or short sits in the middle of a white margin.
    offsetX: Math.floor((canvasWidth - cover(drawnWidth)) / 2),
    offsetY: Math.floor((canvasHeight - cover(drawnHeight)) / 2),
    canvasWidth,
    canvasHeight,
    drawnWidth,
    drawnHeight,
    sourceWidth: width,
    sourceHeight: height,
  };
}

const isBox = (box) => Array.isArray(box) && box.length === 4 && box.every(Number.isFinite);

function isPlan(plan) {
  return plan?.ok === true && plan.scale > 0 && Number.isFinite(plan.offsetX) &&
      Number.isFinite(plan.offsetY) && isSide(plan.sourceWidth) && isSide(plan.sourceHeight);
}

const clamp = (value, high) => Math.min(Math.max(value, 0), high);

export function rowsToSource(rows, plan) {
  if (!isPlan(plan)) throw new TypeError('rowsToSource needs a plan made by planRecognition');
  if (!Array.isArray(rows)) throw new TypeError('rows must be an array');
  const toX = (x) => (x - plan.offsetX) / plan.scale;
  const toY = (y) => (y - plan.offsetY) / plan.scale;
  return rows.map((row, index) => {
    if (typeof row?.t !== 'string' || typeof row.c !== 'number' || !isBox(row.b)) {
      throw new TypeError(`row ${index} is not {t: text, c: confidence, b: [left, top, right, bottom]}`);
    }
    const [left, top, right, bottom] = row.b;
    // Outward, so the box still covers every pixel of the line.
    return {
      t: row.t,
      c: row.c,
      b: [
        clamp(Math.floor(toX(left) + slack), plan.sourceWidth),
        clamp(Math.floor(toY(top) + slack), plan.sourceHeight),
        clamp(Math.ceil(toX(right) - slack), plan.sourceWidth),
        clamp(Math.ceil(toY(bottom) - slack), plan.sourceHeight),
      ],
    };
  });
}
