// Test images: printed lines rendered with ImageMagick at known places.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';

const convert = fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

export const pageWidth = 1200;
export const pageHeight = 800;
export const pointSize = 48;

// Bands of this width are 564 pixels high, so the page is read in two
// bands; the line at 600 lies in both crops and must be reported once.
export const pageLines = [
  {text: 'Quendle reads printed text', baseline: 130},
  {text: 'Seven brown foxes jump high', baseline: 330},
  {text: 'Bridges carry every message', baseline: 600},
  {text: 'Zebras wander past the lake', baseline: 740},
];

export function renderPage(lines = pageLines) {
  const args = ['-size', `${pageWidth}x${pageHeight}`, 'xc:white', '-font', 'DejaVu-Sans',
    '-pointsize', String(pointSize), '-fill', 'black'];
  for (const line of lines) args.push('-annotate', `+60+${line.baseline}`, line.text);
  args.push('png:-');
  const png = execFileSync(convert, args, {maxBuffer: 64 << 20});
  return `data:image/png;base64,${png.toString('base64')}`;
}

// A real one-pixel GIF: refused for its prefix, not for its content.
export const gifDataUrl =
    'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';

export function normalizeText(text) {
  return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

export function editDistance(a, b) {
  let previous = Array.from({length: b.length + 1}, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) {
      current[j] = Math.min(previous[j] + 1, current[j - 1] + 1,
          previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = current;
  }
  return previous[b.length];
}

// Close enough for OCR, far from anything garbled: at most one edit in ten.
export function textsMatch(recognized, expected) {
  const a = normalizeText(recognized);
  const b = normalizeText(expected);
  return editDistance(a, b) <= Math.max(1, Math.floor(b.length / 10));
}
