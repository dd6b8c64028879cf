// The drawing plan that brings an image into the host's recognition limits,
// and the mapping of recognized boxes back to the image. Pure functions.

/** [left, top, right, bottom] in pixels, origin top-left, y downwards. */
export type Box = [left: number, top: number, right: number, bottom: number];

/** One recognized line: its text, the recognizer's confidence, its box. */
export interface Row {
  t: string;
  c: number;
  b: Box;
}

/**
 * Source pixel (x, y) lands at (offsetX + x * scale, offsetY + y * scale) on
 * a white canvas of canvasWidth x canvasHeight, which the host accepts.
 */
export interface Plan {
  ok: true;
  scale: number;
  offsetX: number;
  offsetY: number;
  canvasWidth: number;
  canvasHeight: number;
  /** The image's size on the canvas: source size times scale. */
  drawnWidth: number;
  drawnHeight: number;
  sourceWidth: number;
  sourceHeight: number;
}

/** No drawing of this size fits the limits; `reason` says why. */
export interface PlanRefusal {
  ok: false;
  reason: string;
}

export type RecognitionPlan = Plan | PlanRefusal;

export declare function planRecognition(size: {width: number; height: number}): RecognitionPlan;

/** Boxes back in source pixels, rounded outward and clipped to the image. */
export declare function rowsToSource(rows: readonly Row[], plan: Plan): Row[];
