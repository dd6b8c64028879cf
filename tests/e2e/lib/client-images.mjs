// Images for the client's cases, rendered with ImageMagick: printed text
// at known places on images of sizes the host would refuse as they are.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';

const convert = fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';

// lines: [{text, x, baseline}], all at one point size.
export function renderText({width, height, pointSize, lines, format = 'png', rotate = 0}) {
  const args = ['-size', `${width}x${height}`, 'xc:white', '-font', 'DejaVu-Sans',
    '-pointsize', String(pointSize), '-fill', 'black'];
  for (const line of lines) args.push('-annotate', `+${line.x}+${line.baseline}`, line.text);
  if (rotate) args.push('-rotate', String(rotate));
  args.push(`${format}:-`);
  return execFileSync(convert, args, {maxBuffer: 256 << 20});
}

export const dataUrlOf = (bytes, type) => `data:${type};base64,${bytes.toString('base64')}`;

// An EXIF block holding only the orientation tag: TIFF header, big-endian,
// one entry in the first directory, no next directory.
function exifOrientation(orientation) {
  const tiff = Buffer.from([0x4d, 0x4d, 0x00, 0x2a, 0, 0, 0, 8, 0, 1,
    0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, 0, 0]);
  header.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([header, body]);
}

// A JPEG stored turned a quarter to the left, whose orientation 6 says to
// turn it back to the right for display: upright is `width` x `height`.
export function sidewaysJpeg(upright) {
  const stored = renderText({...upright, format: 'jpg', rotate: -90});
  // Right after the start-of-image marker.
  return Buffer.concat([stored.subarray(0, 2), exifOrientation(6), stored.subarray(2)]);
}
