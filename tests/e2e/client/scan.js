// What needs a document: an image element on a page. Chromium runs these in
// an extension page, Firefox in its background page. Each hands back plain
// data: {result} or {error}.
import {createBridge} from './quendle-client/index.js';
import {recognize} from './quendle-client/recognition.js';
import {outlineText} from './outline-text.js';

export async function settle(run) {
  try {
    return {result: await run()};
  } catch (error) {
    return {error: {name: error?.name, code: error?.code, kind: error?.kind,
      message: String(error?.message ?? error), recoverable: error?.recoverable}};
  }
}

async function showImage(src) {
  const frame = document.createElement('div');
  frame.style.position = 'relative';
  const image = document.createElement('img');
  image.id = 'screenshot';
  image.src = src;
  frame.append(image);
  document.body.append(frame);
  await image.decode();
  return {frame, image};
}

export const pageOps = {
  // The README's example on an image shown at half its size: the boxes
  // must still come in the image's own pixels.
  readmeOutline: (dataUrl) => settle(async () => {
    const {frame, image} = await showImage(URL.createObjectURL(await (await fetch(dataUrl)).blob()));
    image.width = image.naturalWidth / 2;
    image.height = image.naturalHeight / 2;
    try {
      const rows = await outlineText(document.querySelector('img#screenshot'));
      const outlines = [...frame.querySelectorAll('div')].map((outline) => ({
        title: outline.title,
        width: parseFloat(outline.style.width),
      }));
      return {rows, outlines, shownWidth: image.width, naturalWidth: image.naturalWidth};
    } finally {
      URL.revokeObjectURL(image.src);
      frame.remove();
    }
  }),

  // An image element showing `url`, which may be of another origin.
  recognizeImageAt: (host, url) => settle(async () => {
    const {frame, image} = await showImage(url);
    try {
      return await recognize(image, {bridge: createBridge({host})});
    } finally {
      frame.remove();
    }
  }),

  // An SVG, as a Blob or shown in an image element.
  recognizeSvg: (host, svg, as) => settle(async () => {
    const blob = new Blob([svg], {type: 'image/svg+xml'});
    const bridge = createBridge({host});
    if (as === 'blob') return recognize(blob, {bridge});
    const {frame, image} = await showImage(URL.createObjectURL(blob));
    try {
      return await recognize(image, {bridge});
    } finally {
      URL.revokeObjectURL(image.src);
      frame.remove();
    }
  }),
};
