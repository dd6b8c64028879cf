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

// scripts/e2e passes the build folder, whose programs are used, or says
// that the programs the package installed are used (QUENDLE_E2E_INSTALLED),
// with the browsers' system-wide manifests.
export const installed = process.env.QUENDLE_E2E_INSTALLED === '1';
const installedDir = '/usr/lib/quendle';

// How the agent is started: "direct" runs it, "socket" hands it a listening
// socket on its first connection as its systemd user units do. The
// installed agent is started the way its units say.
const agentStart = process.env.QUENDLE_E2E_AGENT ?? (installed ? 'socket' : 'direct');
export const agentBehindSocket = agentStart === 'socket';

// The updater's test bed (scripts/updater-bed) that scripts/package-e2e sets
// up for the installed run: its folder, and the address of its system bus,
// which the agent is given so that its updater reaches the bed's
// PackageKit.
export const bedDir = process.env.QUENDLE_E2E_BED_DIR || null;
const bedBus = process.env.QUENDLE_E2E_SYSTEM_BUS || null;
const bedScript = path.resolve(e2eDir, '..', '..', 'scripts', 'updater-bed');

// The user the browsers, the hosts they start and the agent run as, when
// QUENDLE_E2E_USER names one (package-e2e names the bed's member of the
// updater group), so that the updater is authorised as that user; the test
// process itself stays as it is.
const runAsName = process.env.QUENDLE_E2E_USER || null;
const runAs = runAsName && {
  uid: Number(execFileSync('id', ['-u', runAsName], {encoding: 'utf8'})),
  gid: Number(execFileSync('id', ['-g', runAsName], {encoding: 'utf8'})),
};

// Runs `scripts/updater-bed COMMAND BED_DIR ARGS...`.
export function bedCommand(command, ...args) {
  if (!bedDir) throw new Error('no updater bed: QUENDLE_E2E_BED_DIR is not set');
  execFileSync(bedScript, [command, bedDir, ...args], {stdio: ['ignore', 'ignore', 'inherit']});
}

export function buildDir() {
  const dir = process.env.QUENDLE_E2E_BUILD;
  if (!dir) throw new Error('QUENDLE_E2E_BUILD is not set: run the suite with scripts/e2e BUILD_DIR');
  return path.resolve(dir);
}

// The agent the build-tree run talks to: the test agent, whose simulated
// updater gives real check frames, or with the updater bed the bed's agent
// (the real updater, for the bed's demo package). The installed run has only
// the agent the package installed.
export const defaultAgent = installed ? 'quendle-agent' :
  bedDir ? 'quendle-bed-agent' : 'quendle-test-agent';

export function toolPath(name) {
  let file;
  if (name === 'quendle-test-agent' || name === 'quendle-bed-agent') {
    if (installed) throw new Error(`${name} is never installed: run it from a build folder`);
    file = path.join(buildDir(), 'tests', name === 'quendle-test-agent' ? 'agent' : 'updater', name);
  } else if (!installed) {
    file = path.join(buildDir(), 'tools', name, name);
  } else {
    file = name === 'quendle-tool' || name === 'quendle-sign' ?
      path.join('/usr/bin', name) : path.join(installedDir, name);
  }
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: ${installed ? 'install the package' : 'build it first'}`);
  return file;
}

// The agent's service name, as the build composes it.
function serviceName() {
  const settings = execFileSync(toolPath('quendle-tool'), ['settings'], {encoding: 'utf8'});
  const name = settings.match(/^serviceName (\S+)$/m)?.[1];
  if (!name) throw new Error(`no serviceName in quendle-tool settings:\n${settings}`);
  return name;
}

// The manifest in a system folder that names the installed host.
export function systemHost(folder) {
  const host = toolPath('quendle-native-host');
  const found = fs.readdirSync(folder).filter((file) => file.endsWith('.json'))
      .map((file) => ({manifestPath: path.join(folder, file),
        manifest: JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'))}))
      .filter(({manifest}) => manifest.path === host);
  if (found.length !== 1) throw new Error(`${found.length} manifests in ${folder} name ${host}`);
  const [{manifestPath, manifest}] = found;
  if (path.basename(manifestPath) !== `${manifest.name}.json`) {
    throw new Error(`${manifestPath} is not named after its host ${manifest.name}`);
  }
  return {name: manifest.name, manifestPath, manifest};
}

// Resolves once `ready()` is true, checking every 20 ms for up to 10 s.
function waitFor(ready) {
  const deadline = Date.now() + 10000;
  return new Promise((resolve) => {
    const check = () => {
      if (ready()) resolve();
      else if (Date.now() < deadline) setTimeout(check, 20);
    };
    check();
  });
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
    if (bedBus) this.env.DBUS_SYSTEM_BUS_ADDRESS = bedBus;
    this.children = [];
  }

  // A program to start in place of `program`: itself, or with
  // QUENDLE_E2E_USER a wrapper that runs it as that user.
  asUser(program) {
    if (!runAs) return program;
    // Outside the folder the user gets, so that the user cannot change what
    // this process then runs.
    this.wrappers ??= fs.mkdtempSync(path.join(os.tmpdir(), 'quendle-e2e-as-user-'));
    const wrapper = path.join(this.wrappers, path.basename(program));
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec /usr/bin/setpriv --reuid=${runAs.uid} ` +
        `--regid=${runAs.gid} --init-groups '${program}' "$@"\n`, {mode: 0o755});
    return wrapper;
  }

  // Gives the whole folder to QUENDLE_E2E_USER, before a program of that
  // user starts.
  handOver() {
    if (runAs) execFileSync('chown', ['-R', `${runAs.uid}:${runAs.gid}`, this.root]);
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

  // Starts an agent program (by default defaultAgent), directly or behind a
  // socket as its units do, and waits until it is reachable. Behind a
  // socket the agent itself starts only when the first caller connects, as
  // under the user manager.
  async startAgent(args = [], program = defaultAgent) {
    const log = fs.openSync(path.join(this.root, 'agent.log'), 'a');
    let child;
    let reachable;
    const ready = (stream) => {
      const lines = readline.createInterface({input: stream});
      return new Promise((resolve) => lines.on('line', (line) => {
        if (line.trim() === 'ready') resolve();
      }));
    };
    if (agentBehindSocket) {
      const socket = path.join(this.runtimeDir, serviceName());
      fs.rmSync(socket, {force: true});
      // It passes on only the environment it is told to, as the user
      // manager gives its services the runtime folder and home.
      const bus = bedBus ? ['-E', 'DBUS_SYSTEM_BUS_ADDRESS'] : [];
      this.handOver();
      child = spawn(this.asUser('/usr/bin/systemd-socket-activate'),
          ['-l', socket, '-E', 'XDG_RUNTIME_DIR', '-E', 'HOME', ...bus,
            toolPath(program), '--idle-exit', '60', ...args],
          {env: this.env, stdio: ['ignore', 'pipe', log]});
      reachable = waitFor(() => fs.statSync(socket, {throwIfNoEntry: false})?.isSocket());
    } else {
      this.handOver();
      child = spawn(this.asUser(toolPath(program)), ['--foreground', ...args],
          {env: this.env, stdio: ['ignore', 'pipe', log]});
      reachable = ready(child.stdout);
    }
    fs.closeSync(log);
    this.children.push(child);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the agent did not get ready within 10 s')), 10000);
    });
    try {
      await Promise.race([reachable, timeout, exited.then((code) => {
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
    return this.writeHostManifest(manifestDir, {name: 'quendle.e2e.echo', path: echoHostPath,
      description: 'Echoes every message (end-to-end harness check)', allowKey, allowed});
  }

  // A host manifest of the test's own: `name` runs `path` for `allowed`.
  writeHostManifest(manifestDir, {name, path: program, allowKey, allowed, description = name}) {
    fs.mkdirSync(manifestDir, {recursive: true});
    fs.writeFileSync(path.join(manifestDir, `${name}.json`), JSON.stringify({
      name,
      description,
      path: program,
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
    if (this.wrappers) fs.rmSync(this.wrappers, {recursive: true, force: true});
    if (process.env.QUENDLE_E2E_KEEP) {
      console.log(`# kept ${this.root}`);
      return;
    }
    fs.rmSync(this.root, {recursive: true, force: true});
  }
}
