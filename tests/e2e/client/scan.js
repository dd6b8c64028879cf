// Puts an image on the page the way a page shows one, and runs the
// README's example on the element.
import {outlineText} from './outline-text.js';

export async function readWithOutlines(dataUrl) {
  const frame = document.createElement('div');
  frame.style.position = 'relative';
  const image = document.createElement('img');
  image.id = 'screenshot';
  image.src = URL.createObjectURL(await (await fetch(dataUrl)).blob());
  frame.append(image);
  document.body.append(frame);
  await image.decode();
  // Shown at half size: the boxes must still come in the image's pixels.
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
}
