// With @types/chrome: its runtime is what the bridge and the relay take.
import {createBridge, messageTransport, portTransport, relayTransport, serveRelay} from
  '@quendle/bridge-client';
import {recognize} from '@quendle/bridge-client/recognition';

export function wire(): void {
  const bridge = createBridge({host: 'app.quendle.translator', runtime: chrome.runtime});
  createBridge({host: 'app.quendle.translator', transport: 'port', runtime: chrome.runtime});
  messageTransport({host: 'app.quendle.translator', runtime: chrome.runtime});
  portTransport({host: 'app.quendle.translator', runtime: chrome.runtime});
  serveRelay({host: 'app.quendle.translator', runtime: chrome.runtime, allow: ['recognition', 'ping'],
    recognize});
  // @ts-expect-error the relay carries recognition and the updater's requests, nothing else
  serveRelay({host: 'app.quendle.translator', allow: ['everything']});
  createBridge({transport: relayTransport({runtime: chrome.runtime})});
  void bridge;
}
