// The script's side of the updater bridge.
import type {RecognizableImage} from './recognize.js';
import type {Row} from './plan.js';
import type {NativeRuntime, Transport} from './transport.js';

export type Target = 'safari' | 'chromium' | 'chromiumWindows';

export interface PongFrame {
  type: 'pong';
  updaterVersion: string;
  targets?: Target[];
}

export interface ProgressFrame {
  type: 'progress';
  stage: 'checking' | 'downloading' | 'verifying' | 'installing';
  mirror?: string;
  percent?: number;
  receivedBytes?: number;
  totalBytes?: number;
}

export interface CheckFrame {
  type: 'check';
  target: 'safari';
  hasUpdate: boolean;
  recovered: boolean;
  installedVersion?: string;
  latestVersion?: string;
}

export interface DoneFrame {
  type: 'done';
  target: 'safari';
  toVersion: string;
  reloadRecommended: boolean;
  fromVersion?: string;
}

/** A failure of the job, delivered as one of its messages. */
export interface ErrorFrame {
  type: 'error';
  code: string;
  message: string;
  recoverable: boolean;
}

export type Frame = PongFrame | ProgressFrame | CheckFrame | DoneFrame | ErrorFrame;

export interface Accepted {
  type: 'accepted';
  job: string;
}

export interface Batch {
  type: 'batch';
  messages: Frame[];
  cursor: number;
  finished: boolean;
}

export interface Cancelled {
  type: 'cancelled';
  job: string;
  cancelled: boolean;
  finished: boolean;
  reason?: string;
}

/** Release versions such as "1.2.3" or "2.0.0-beta.1". */
export interface Versions {
  currentVersion?: string;
  expectedVersion?: string;
}

interface RetryOptions {
  /** How often a recoverable failure is sent again; default 2. */
  retries?: number;
  /** The wait before the first new try, doubled for each further one; default 250. */
  retryDelayMs?: number;
}

export type BridgeOptions = RetryOptions & ({
  /** The native host's name, as in its manifest. */
  host: string;
  /** Default "message": one browser call per message; "port": one port for all. */
  transport?: 'message' | 'port';
  /** Default: `browser.runtime`, else `chrome.runtime`. */
  runtime?: NativeRuntime;
} | {
  /** Carries each message some other way, as from a content script. */
  transport: Transport;
  host?: string;
});

export interface WatchOptions {
  /** Where to start; default 0, the job's first message. */
  cursor?: number;
  /** The wait after a batch with messages; default 100. */
  minDelayMs?: number;
  /** The longest wait after empty batches; default 2000. */
  maxDelayMs?: number;
  signal?: AbortSignal;
}

export interface Bridge {
  ping(): Promise<PongFrame>;
  check(versions?: Versions): Promise<Accepted>;
  update(versions: Versions & {currentVersion: string}): Promise<Accepted>;
  poll(job: string, cursor: number): Promise<Batch>;
  cancel(job: string): Promise<Cancelled>;
  /** The job's messages until it has finished; break to stop polling. */
  watchJob(job: string, options?: WatchOptions): AsyncGenerator<Frame, void, undefined>;
  /** Rows of a data URL that is already within the host's limits. */
  readLines(dataUrl: string): Promise<Row[]>;
  recognize(image: RecognizableImage): Promise<Row[]>;
  /** Closes the port of a "port" bridge. */
  close(): void;
}

export declare function createBridge(options: BridgeOptions): Bridge;
