// Everything a browser run touches lives under one temporary folder: a fresh
// HOME, a private runtime folder for the agent's socket, and the browser's
// profile. Nothing is written to the real home folder.
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(new URL(import.meta.url).pathname);
export const e2eDir = path.dirname(here);
export const extensionDir = path.join(e2eDir, 'extension');
export const echoHostPath = path.join(here, 'echo-host.mjs');

// scripts/e2e passes the build folder; the programs are looked up there.
export function buildDir() {
  const dir = process.env.QUENDLE_E2E_BUILD;
  if (!dir) throw new Error('QUENDLE_E2E_BUILD is not set: run the suite with scripts/e2e BUILD_DIR');
  return path.resolve(dir);
}

export function toolPath(name) {
  const file = path.join(buildDir(), 'tools', name, name);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build it first`);
  return file;
}

export class Sandbox {
  constructor(label) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `quendle-e2e-${label}-`));
    this.home = this.mkdir('home');
    this.runtimeDir = this.mkdir('runtime');
    fs.chmodSync(this.runtimeDir, 0o700);
    this.env = {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      LANG: process.env.LANG ?? 'C.UTF-8',
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtimeDir,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      TMPDIR: this.mkdir('tmp'),
    };
    this.children = [];
  }

  mkdir(...parts) {
    const dir = path.join(this.root, ...parts);
    fs.mkdirSync(dir, {recursive: true});
    return dir;
  }

  writeFile(name, text) {
    const file = path.join(this.root, name);
    fs.writeFileSync(file, text);
    return file;
  }

  // Starts the reference agent and waits until it says "ready".
  async startAgent(args = []) {
    const child = spawn(toolPath('quendle-agent'), ['--foreground', ...args], {
      env: this.env,
      stdio: ['ignore', 'pipe', fs.openSync(path.join(this.root, 'agent.log'), 'a')],
    });
    this.children.push(child);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const lines = readline.createInterface({input: child.stdout});
    const ready = new Promise((resolve) => lines.on('line', (line) => {
      if (line.trim() === 'ready') resolve();
    }));
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the agent did not get ready within 10 s')), 10000);
    });
    try {
      await Promise.race([ready, timeout, exited.then((code) => {
        throw new Error(`the agent exited before it was ready (code ${code})`);
      })]);
    } catch (error) {
      child.kill('SIGKILL');
      throw error;
    } finally {
      clearTimeout(timer);
    }
    return {
      stop: async () => {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          await exited;
        }
      },
    };
  }

  // Writes the real host's manifest with its own installer and returns the
  // host name that the extension must ask for.
  installHost(browser, allowed, extraArgs = []) {
    const out = execFileSync(toolPath('quendle-native-host'),
        ['install', browser, '--allow', allowed, ...extraArgs],
        {env: this.env, encoding: 'utf8'});
    const manifestPath = out.trim().split('\n').pop().trim();
    const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    return {name: manifest.name, manifestPath, manifest};
  }

  // A manifest for the stand-in host, for checking the browser plumbing.
  installEchoHost(manifestDir, allowKey, allowed) {
    const name = 'quendle.e2e.echo';
    fs.mkdirSync(manifestDir, {recursive: true});
    fs.writeFileSync(path.join(manifestDir, `${name}.json`), JSON.stringify({
      name,
      description: 'Echoes every message (end-to-end harness check)',
      path: echoHostPath,
      type: 'stdio',
      [allowKey]: [allowed],
    }, null, 2));
    return name;
  }

  // Keeps the folder when QUENDLE_E2E_KEEP is set, to read the logs.
  async cleanup() {
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    if (process.env.QUENDLE_E2E_KEEP) {
      console.log(`# kept ${this.root}`);
      return;
    }
    fs.rmSync(this.root, {recursive: true, force: true});
  }
}
