// How messages reach the native host.

/** The part of a native port a transport uses (`chrome.runtime.Port`, the polyfill's `Runtime.Port`). */
export interface NativePort {
  postMessage(message: any): void;
  disconnect(): void;
  onMessage: {addListener(listener: (reply: any) => void): void};
  onDisconnect: {addListener(listener: (port: any) => void): void};
}

/** The part of `chrome.runtime` / `browser.runtime` a transport uses. */
export interface NativeRuntime {
  sendNativeMessage(host: string, message: object): Promise<unknown>;
  connectNative(host: string): NativePort;
  lastError?: {message?: string} | undefined;
}

/** Sends one message, resolves with its one reply. A failure should be a BridgeError; any other is wrapped as HOST_UNREACHABLE. */
export interface Transport {
  send(message: object, options?: {signal?: AbortSignal}): Promise<unknown>;
  close?(): void;
}

/** One browser call, and one host process, per message. */
export declare function messageTransport(options: {host: string; runtime?: NativeRuntime}): Transport;

/**
 * One port, one host process, for the updater's messages, replies matched
 * to messages in order; recognition goes over a second port of its own.
 */
export declare function portTransport(options: {host: string; runtime?: NativeRuntime}): Transport;
