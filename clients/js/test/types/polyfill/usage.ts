// With webextension-polyfill: its runtime is what the bridge and the relay take.
import browser from 'webextension-polyfill';
import {createBridge, portTransport, relayTransport, serveRelay} from '@quendle/bridge-client';

export function wire(): void {
  const bridge = createBridge({host: 'app.quendle.translator', runtime: browser.runtime});
  portTransport({host: 'app.quendle.translator', runtime: browser.runtime});
  serveRelay({host: 'app.quendle.translator', runtime: browser.runtime});
  createBridge({transport: relayTransport({runtime: browser.runtime})});
  void bridge;
}
