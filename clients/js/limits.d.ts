// The host's fixed limits on a recognition request.
export declare const recognitionLimits: Readonly<{
  minWidth: 540;
  maxWidth: 6000;
  minHeight: 620;
  maxHeight: 8000;
  maxPixels: 12000000;
  maxDataUrlBytes: 6000000;
  /** The most an image is scaled up before it is padded instead. */
  maxUpscale: 4;
}>;
