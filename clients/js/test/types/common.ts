// Compiled, never run, in every setup: the declarations must accept what
// the README shows and refuse what the host would refuse, with no DOM.
import {BridgeError, createBridge, relayTransport} from '@quendle/bridge-client';
import type {Batch, Bridge, ErrorCode, Frame, JobMessage, Row} from '@quendle/bridge-client';
import {planRecognition, recognitionLimits, recognize, rowsToSource} from
  '@quendle/bridge-client/recognition';

export async function flow(bridge: Bridge, blob: Blob, bitmap: ImageBitmap, canvas: OffscreenCanvas):
    Promise<void> {
  const controller = new AbortController();
  const pong = await bridge.ping({signal: controller.signal, timeoutMs: 5000});
  const version: string = pong.updaterVersion;
  const {job} = await bridge.update({currentVersion: version, expectedVersion: '1.1.0'}, {timeoutMs: 15000});
  await bridge.check();
  let cursor = 0;
  for await (const message of bridge.watchJob(job, {cursor, minDelayMs: 50, signal: AbortSignal.timeout(1000)})) {
    cursor = message.cursor;
    narrow(message);
  }
  const batch: Batch = await bridge.poll(job, cursor, {signal: controller.signal});
  const cancelled = await bridge.cancel(job);
  const reason: string | undefined = cancelled.reason;

  const rows: Row[] = await recognize(blob, {bridge, timeoutMs: 30000});
  await recognize(bitmap, {bridge, signal: controller.signal});
  await recognize(canvas, {bridge});
  const [left, top, right, bottom] = rows[0].b;
  const plan = planRecognition({width: 300, height: 120});
  if (plan.ok) {
    const mapped: Row[] = rowsToSource(rows, plan);
    const area: number = plan.canvasWidth * plan.canvasHeight;
    void [mapped, area];
  } else {
    const why: string = plan.reason;
    void why;
  }
  const limit: 6000000 = recognitionLimits.maxDataUrlBytes;
  const relayed = createBridge({transport: relayTransport()});
  const read: Row[] = await relayed.recognizeUrl('https://example.com/a.png');
  void [batch, reason, left, top, right, bottom, limit, read];

  // @ts-expect-error an update names the version it starts from
  await bridge.update({});
  // @ts-expect-error a bridge names its host unless it brings its own transport
  createBridge({transport: 'port'});
  createBridge({transport: {send: async (message: object) => ({type: 'pong', message})}, retries: 0});
  createBridge({host: 'x', retryUncertainStarts: true});
  // @ts-expect-error a cursor is a number
  await bridge.poll(job, '0');
  // @ts-expect-error the transport is one of two kinds or an object
  createBridge({host: 'x', transport: 'socket'});
  // @ts-expect-error a time-out is a number of milliseconds
  await bridge.ping({timeoutMs: '5s'});
  // @ts-expect-error only a plan made by planRecognition maps rows
  rowsToSource(rows, planRecognition({width: 0, height: 0}));
  // @ts-expect-error recognition takes images, not their addresses
  await recognize('https://example.com/a.png', {bridge});
}

function narrow(message: JobMessage | Frame): string {
  switch (message.type) {
    case 'progress': return `${message.stage} ${message.percent ?? ''}`;
    case 'check': return String(message.hasUpdate);
    case 'done': return message.toVersion;
    case 'error': return message.code;
    case 'pong': return message.updaterVersion;
  }
}

export function describeFailure(error: unknown): string {
  if (!(error instanceof BridgeError)) return String(error);
  const code: ErrorCode = error.code;
  if (error.kind === 'timedOut') return 'may have been carried out';
  // The codes are a closed set: a misspelt one does not compile.
  // @ts-expect-error no such code
  if (error.code === 'UPDATER_UNAVAILABL') return 'never';
  // @ts-expect-error no such kind
  if (error.kind === 'timeout') return 'never';
  switch (code) {
    case 'UPDATER_UNAVAILABLE': return `${error.kind} ${error.recoverable}`;
    case 'NOT_AUTHORIZED': return 'join the updater group';
    case 'HOST_UNREACHABLE': return error.kind ?? 'unknown';
    default: return error.message;
  }
}
