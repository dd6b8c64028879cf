// In a service worker (lib WebWorker, no DOM): Blobs, bitmaps and
// offscreen canvases are the images there are. The browsers' API typings
// (@types/chrome, the polyfill's) themselves need the DOM, so this worker
// declares the part of chrome.runtime it uses, as such a project does.
import {createBridge, serveRelay} from '@quendle/bridge-client';
import {recognize} from '@quendle/bridge-client/recognition';

interface Port {
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: {addListener(callback: (message: unknown, port: Port) => void): void};
  onDisconnect: {addListener(callback: (port: Port) => void): void};
}
declare const chrome: {
  runtime: {
    id: string;
    lastError?: {message?: string};
    sendNativeMessage(application: string, message: object): Promise<unknown>;
    connectNative(application: string): Port;
    onMessage: {
      addListener(callback: (message: unknown, sender: object, reply: (answer?: unknown) => void) => boolean | void): void;
      removeListener(callback: (message: unknown, sender: object, reply: (answer?: unknown) => void) => boolean | void): void;
    };
  };
};
declare const self: ServiceWorkerGlobalScope;

export function serve(): void {
  const bridge = createBridge({host: 'app.quendle.translator', runtime: chrome.runtime});
  serveRelay({host: 'app.quendle.translator', runtime: chrome.runtime, recognize});
  self.addEventListener('message', (event: ExtendableMessageEvent) => {
    event.waitUntil(recognize(event.data as Blob, {bridge}).then((rows) => void rows));
  });
}
