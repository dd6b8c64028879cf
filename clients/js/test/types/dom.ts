// Compiled where there is a document: image elements and canvases are images too.
import type {Bridge} from '@quendle/bridge-client';
import {recognize} from '@quendle/bridge-client/recognition';

export async function onPage(bridge: Bridge, image: HTMLImageElement, canvas: HTMLCanvasElement):
    Promise<number> {
  const rows = await recognize(image, {bridge});
  const more = await recognize(canvas, {bridge, signal: AbortSignal.timeout(100)});
  return rows.length + more.length;
}
