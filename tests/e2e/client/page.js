// An extension page, for what needs a document in Chromium, whose
// background is a worker.
import {readWithOutlines} from './scan.js';

globalThis.readmeOutline = readWithOutlines;
