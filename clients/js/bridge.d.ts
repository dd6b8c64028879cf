// The script's side of the updater bridge.
import type {ErrorCode} from './bridge-error.js';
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
  code: ErrorCode;
  message: string;
  recoverable: boolean;
}

export type Frame = PongFrame | ProgressFrame | CheckFrame | DoneFrame | ErrorFrame;

/** A message of a watched job, with the cursor that resumes the watch after it. */
export type JobMessage = Frame & {cursor: number};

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
  /**
   * Also send check and update again after a failure that leaves open
   * whether the job began (a time-out, a host that exited, an unreadable
   * answer); default false, so that no second job is started.
   */
  retryUncertainStarts?: boolean;
}

export type BridgeOptions = RetryOptions & ({
  /** The native host's name, as in its manifest. */
  host: string;
  /** Default "message": one browser call per message; "port": long-lived ports. */
  transport?: 'message' | 'port';
  /** Default: `browser.runtime`, else `chrome.runtime`. */
  runtime?: NativeRuntime;
} | {
  /** Carries each message some other way, as relayTransport() does for a content script. */
  transport: Transport;
  host?: string;
});

/** Every call can be stopped: it then rejects at once. */
export interface CallOptions {
  /** Aborting rejects the call with the signal's reason (an AbortError unless given). */
  signal?: AbortSignal;
  /** Rejects with REPLY_TIMED_OUT (kind "timedOut") when the call, its retries included, takes longer. */
  timeoutMs?: number;
}

export interface WatchOptions extends CallOptions {
  /** Where to start; default 0, the job's first message. A message's `cursor` resumes after it. */
  cursor?: number;
  /** The wait after a batch with messages; default 100. */
  minDelayMs?: number;
  /** The longest wait after empty batches; default 2000. */
  maxDelayMs?: number;
}

export interface Bridge {
  ping(options?: CallOptions): Promise<PongFrame>;
  check(versions?: Versions, options?: CallOptions): Promise<Accepted>;
  update(versions: Versions & {currentVersion: string}, options?: CallOptions): Promise<Accepted>;
  poll(job: string, cursor: number, options?: CallOptions): Promise<Batch>;
  cancel(job: string, options?: CallOptions): Promise<Cancelled>;
  /** The job's messages until it has finished; break or abort to stop polling (`timeoutMs` bounds each poll). */
  watchJob(job: string, options?: WatchOptions): AsyncGenerator<JobMessage, void, undefined>;
  /** Rows of a data URL that is already within the host's limits. */
  readLines(dataUrl: string, options?: CallOptions): Promise<Row[]>;
  /** Through relayTransport() only: the background fetches the image at `url` and reads it. */
  recognizeUrl(url: string | URL, options?: CallOptions): Promise<Row[]>;
  /** Closes the ports of a "port" bridge. */
  close(): void;
}

export declare function createBridge(options: BridgeOptions): Bridge;
