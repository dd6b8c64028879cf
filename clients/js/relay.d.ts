// Native messaging for content scripts, through the extension's background.
import type {RecognizableImage, RecognizeOptions} from './recognize.js';
import type {NativeRuntime, Transport} from './transport.js';
import type {Row} from './plan.js';

/** The part of `runtime` a content script's relay uses. */
export interface MessagingRuntime {
  sendMessage(message: any): Promise<any>;
}

/** The part of `runtime` the background's relay uses. */
export interface RelayRuntime extends NativeRuntime {
  id: string;
  onMessage: {
    addListener(listener: (message: any, sender: any, sendResponse: (answer: any) => void) => any): void;
    removeListener(listener: (message: any, sender: any, sendResponse: (answer: any) => void) => any): void;
  };
}

/** What the relay carries: recognition, and updater requests only when named. */
export type RelayAllowance = 'recognition' | 'ping' | 'check' | 'update' | 'poll' | 'cancel';

/** In a content script: a transport that hands each message to the background's relay. */
export declare function relayTransport(options?: {runtime?: MessagingRuntime}): Transport & {relay: true};

export interface RelayOptions {
  /** The native host's name, unless `transport` is an object. */
  host?: string;
  transport?: 'message' | 'port' | Transport;
  runtime?: RelayRuntime;
  /** Default ["recognition"]: no updater request unless named. */
  allow?: readonly RelayAllowance[];
  /** `recognize` of the recognition entry point: lets content scripts have images read by address. */
  recognize?: (image: RecognizableImage, options: RecognizeOptions) => Promise<Row[]>;
}

/** In the background: answers the relayed messages of content scripts until closed. */
export declare function serveRelay(options: RelayOptions): {close(): void};
