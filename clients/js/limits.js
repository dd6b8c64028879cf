// The host's fixed limits on a recognition request: what it reads, and
// what it answers with an empty row list instead.
//
// Plain constants; safe to share anywhere.

export const recognitionLimits = Object.freeze({
  minWidth: 540,
  maxWidth: 6000,
  minHeight: 620,
  maxHeight: 8000,
  maxPixels: 12_000_000,
  maxDataUrlBytes: 6_000_000,
  // Web text is mostly 10 to 16 pixels high; the recognizer does best on
  // glyphs of 30 to 60. Four times brings small text there; beyond that,
  // interpolation adds blur and payload but no detail, so what is still too
  // small is padded instead.
  maxUpscale: 4,
});
