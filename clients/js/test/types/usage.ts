// Compiled, never run: the declarations must accept what the README shows
// and refuse what the host would refuse.
import {BridgeError, createBridge, planRecognition, recognitionLimits, recognize, rowsToSource} from
  '@quendle/bridge-client';
import type {Batch, Bridge, Frame, Row} from '@quendle/bridge-client';

export async function flow(image: HTMLImageElement, blob: Blob): Promise<void> {
  const bridge: Bridge = createBridge({host: 'app.quendle.translator', transport: 'port', retries: 3});
  const pong = await bridge.ping();
  const version: string = pong.updaterVersion;
  const {job} = await bridge.update({currentVersion: version, expectedVersion: '1.1.0'});
  await bridge.check();
  for await (const message of bridge.watchJob(job, {minDelayMs: 50, signal: AbortSignal.timeout(1000)})) {
    narrow(message);
  }
  const batch: Batch = await bridge.poll(job, 0);
  const cursor: number = batch.cursor;
  const cancelled = await bridge.cancel(job);
  const reason: string | undefined = cancelled.reason;

  const rows: Row[] = await recognize(image, {bridge});
  const more: Row[] = await bridge.recognize(blob);
  const [left, top, right, bottom] = rows[0].b;
  const plan = planRecognition({width: 300, height: 120});
  if (plan.ok) {
    const mapped: Row[] = rowsToSource(more, plan);
    const area: number = plan.canvasWidth * plan.canvasHeight;
  } else {
    const why: string = plan.reason;
  }
  const limit: 6000000 = recognitionLimits.maxDataUrlBytes;
  void [cursor, reason, left, top, right, bottom, limit];

  // @ts-expect-error an update names the version it starts from
  await bridge.update({});
  // @ts-expect-error a bridge names its host unless it brings its own transport
  createBridge({transport: 'port'});
  createBridge({transport: {send: async (message: object) => ({type: 'pong', message})}, retries: 0});
  // @ts-expect-error a cursor is a number
  await bridge.poll(job, '0');
  // @ts-expect-error the transport is one of two kinds or an object
  createBridge({host: 'x', transport: 'socket'});
  // @ts-expect-error only a plan made by planRecognition maps rows
  rowsToSource(rows, planRecognition({width: 0, height: 0}));
  // @ts-expect-error recognition takes images, not their addresses
  await recognize('https://example.com/a.png', {bridge});
}

function narrow(message: Frame): string {
  switch (message.type) {
    case 'progress': return `${message.stage} ${message.percent ?? ''}`;
    case 'check': return String(message.hasUpdate);
    case 'done': return message.toVersion;
    case 'error': return message.code;
    case 'pong': return message.updaterVersion;
  }
}

export function describeFailure(error: unknown): string {
  if (error instanceof BridgeError) return `${error.code} ${error.recoverable} ${error.message}`;
  return String(error);
}
