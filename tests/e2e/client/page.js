// An extension page, for what needs a document in Chromium, whose
// background is a worker.
import {pageOps} from './scan.js';

globalThis.pageOps = pageOps;
