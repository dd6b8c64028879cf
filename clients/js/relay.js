// Native messaging for content scripts, which have none: relayTransport()
// hands each message to the extension's background, and serveRelay() there
// sends it on to the native host and hands back the reply.
//
// A content script runs in a web page, and a page can take over its
// renderer: the relay therefore carries recognition only, unless the
// extension opts in to updater requests (`allow`), and fetches an image by
// address only over http(s), without cookies, and only when it is an image.
//
// relayTransport belongs to one content script; serveRelay to the
// background, once.
import {BridgeError, clientErrorCodes} from './bridge-error.js';
import {createBridge} from './bridge.js';
import {defaultRuntime, openTransport} from './transport.js';

// The member that marks the relay's messages among the extension's own.
const envelopeKey = 'quendleRelay';

const updaterTypes = ['ping', 'check', 'update', 'poll', 'cancel'];

// The most an image fetched by address may hold: above the largest image
// the host reads, drawn as an uncompressed bitmap.
const maxImageBytes = 64 << 20;

const extensionRuntime = () => globalThis.browser?.runtime ?? globalThis.chrome?.runtime;

// The content script's side: a transport for createBridge.
export function relayTransport({runtime = extensionRuntime()} = {}) {
  if (typeof runtime?.sendMessage !== 'function') {
    throw new TypeError('relayTransport needs the extension API: call it from a content script');
  }
  return {
    relay: true,
    async send(message) {
      let answer;
      try {
        answer = await runtime.sendMessage({[envelopeKey]: message});
      } catch (error) {
        throw new BridgeError(clientErrorCodes.hostUnreachable,
            `the extension's background could not be reached: ${error?.message ?? error}`,
            {cause: error});
      }
      if (answer?.error) {
        const {code, message: text, recoverable, kind} = answer.error;
        throw new BridgeError(String(code), String(text), {recoverable: recoverable === true, kind});
      }
      if (!answer || !('reply' in answer)) {
        throw new BridgeError(clientErrorCodes.hostUnreachable,
            'the extension\'s background answered no relay: it must call serveRelay()');
      }
      return answer.reply;
    },
  };
}

function refused(why) {
  return new BridgeError(clientErrorCodes.relayRefused, why);
}

async function fetchImage(url) {
  let address;
  try {
    address = new URL(url);
  } catch {
    throw refused(`the relay fetches images by http(s) address only, not ${String(url).slice(0, 100)}`);
  }
  if (address.protocol !== 'https:' && address.protocol !== 'http:') {
    throw refused(`the relay fetches images by http(s) address only, not ${address.protocol}`);
  }
  const notReadable = (why, cause) => new BridgeError(clientErrorCodes.imageNotReadable,
      `the image at ${address.href.slice(0, 200)} ${why}`, {cause});
  let response;
  try {
    // Without cookies: the page names the address, and must not learn
    // through the extension what the user's sessions elsewhere would show.
    response = await fetch(address, {credentials: 'omit'});
  } catch (error) {
    throw notReadable(`could not be fetched: ${error?.message ?? error}`, error);
  }
  if (!response.ok) throw notReadable(`could not be fetched: HTTP ${response.status}`);
  const type = response.headers.get('content-type') ?? '';
  if (!/^image\//i.test(type)) throw notReadable(`is not an image but ${type || 'untyped'}`);
  const tooLarge = () => notReadable(`is larger than ${maxImageBytes} bytes`);
  if (Number(response.headers.get('content-length')) > maxImageBytes) throw tooLarge();
  // Counted as it comes: the length may be missing, or that of the
  // compressed body, and the server decides how much follows.
  let size = 0;
  const counted = response.body?.pipeThrough(new TransformStream({
    transform(chunk, controller) {
      size += chunk.byteLength;
      if (size > maxImageBytes) controller.error(new RangeError('the image is too large'));
      else controller.enqueue(chunk);
    },
  }));
  try {
    return await new Response(counted, {headers: response.headers}).blob();
  } catch (error) {
    if (size > maxImageBytes) throw tooLarge();
    throw notReadable(`could not be fetched: ${error?.message ?? error}`, error);
  }
}

// The background's side: answers the relayed messages of content scripts.
// `allow` lists what it carries: "recognition" (by default only that), and
// any of the updater requests "ping", "check", "update", "poll", "cancel".
// `recognize` (from the recognition entry point) lets it fetch and read
// images by address. Returns {close()}, which stops serving.
export function serveRelay({host, transport, runtime = defaultRuntime(), allow = ['recognition'],
  recognize} = {}) {
  for (const name of allow) {
    if (name !== 'recognition' && !updaterTypes.includes(name)) {
      throw new TypeError(`serveRelay allows "recognition", ${updaterTypes.map((t) => `"${t}"`).join(', ')}, not ${JSON.stringify(name)}`);
    }
  }
  if (recognize !== undefined && typeof recognize !== 'function') {
    throw new TypeError('recognize must be the recognize function of the recognition entry point');
  }
  const carrier = openTransport({host, transport, runtime});
  // Retries are the content script's bridge's to make, once.
  const imageBridge = recognize && createBridge({transport: carrier, retries: 0});

  async function answer(message) {
    const type = message?.type;
    if (type === 'quendle:localLines' && allow.includes('recognition')) {
      return carrier.send({type, dataUrl: String(message.dataUrl)});
    }
    if (type === 'quendle:imageUrl' && allow.includes('recognition')) {
      if (!recognize) throw refused('the relay reads no images by address: give serveRelay {recognize}');
      return {rows: await recognize(await fetchImage(message.url), {bridge: imageBridge})};
    }
    if (updaterTypes.includes(type) && allow.includes(type)) return carrier.send(message);
    throw refused(`the extension's relay does not carry ${describeType(type)}: it carries ` +
        `${allow.join(', ') || 'nothing'} (serveRelay's allow)`);
  }

  const listener = (envelope, sender, sendResponse) => {
    if (envelope === null || typeof envelope !== 'object' || !(envelopeKey in envelope)) return false;
    // Only this extension's own pages and content scripts.
    if (sender?.id !== runtime.id) return false;
    answer(envelope[envelopeKey]).then((reply) => sendResponse({reply}), (error) => {
      const failure = error instanceof BridgeError ? error :
        new BridgeError(clientErrorCodes.hostUnreachable,
            `the background failed to relay the message: ${error?.message ?? error}`);
      sendResponse({error: failure.toJSON()});
    });
    return true;
  };
  runtime.onMessage.addListener(listener);
  return {
    close() {
      runtime.onMessage.removeListener(listener);
      carrier.close?.();
    },
  };
}

const describeType = (type) =>
  (typeof type === 'string' ? `"${type.slice(0, 40)}" requests` : 'messages without a type');
