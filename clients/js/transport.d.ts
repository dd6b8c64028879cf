// How messages reach the native host.

/** The part of `chrome.runtime` / `browser.runtime` a transport uses. */
export interface NativeRuntime {
  sendNativeMessage(host: string, message: object): Promise<unknown>;
  connectNative(host: string): {
    postMessage(message: object): void;
    disconnect(): void;
    onMessage: {addListener(listener: (reply: unknown) => void): void};
    onDisconnect: {addListener(listener: (port: {error?: {message: string}}) => void): void};
  };
  lastError?: {message?: string};
}

/** Sends one message, resolves with its one reply. */
export interface Transport {
  send(message: object): Promise<unknown>;
  close?(): void;
}

/** One browser call, and one host process, per message. */
export declare function messageTransport(options: {host: string; runtime?: NativeRuntime}): Transport;

/** One port, one host process; replies matched to messages in order. */
export declare function portTransport(options: {host: string; runtime?: NativeRuntime}): Transport;
