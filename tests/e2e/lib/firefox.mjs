// Starts Debian's Firefox ESR headless on a fresh profile with the probe
// extension installed from the profile's extensions folder. Playwright
// cannot drive a stock Firefox, so the probe fetches its commands from a
// small HTTP server on the loopback address and posts back the results.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export const firefoxPath = process.env.QUENDLE_E2E_FIREFOX ?? '/usr/bin/firefox-esr';

// Firefox reads per-user host manifests from the home folder, then the
// system-wide ones from /usr/lib/mozilla.
export function firefoxHostManifestDir(home) {
  return path.join(home, '.mozilla', 'native-messaging-hosts');
}
export const firefoxSystemManifestDir = '/usr/lib/mozilla/native-messaging-hosts';

export function geckoId(extensionDir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  return manifest.browser_specific_settings.gecko.id;
}

// A quiet profile: no network chatter, no first-run pages, and unsigned
// extensions from the profile folder enabled without a prompt.
const prefs = {
  'xpinstall.signatures.required': false,
  'extensions.autoDisableScopes': 0,
  'extensions.enabledScopes': 15,
  'extensions.startupScanScopes': 1,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'extensions.blocklist.enabled': false,
  // The probe is a background script that waits on the driver; keep it
  // from being suspended while idle.
  'extensions.background.idle.timeout': 600000,
  'app.update.enabled': false,
  'app.update.auto': false,
  'app.normandy.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.page': 0,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'browser.newtabpage.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'browser.search.update': false,
  'browser.region.network.url': '',
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'services.settings.server': 'http://127.0.0.1:9/',
  'remote.autoupdate.enabled': false,
};

function userJs() {
  return Object.entries(prefs)
      .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
      .join('');
}

// Hands commands to the probe and collects its results.
class Driver {
  #queue = [];
  #waiting = [];
  #pending = new Map();
  #nextId = 1;
  #ready;
  #onReady;

  constructor() {
    this.#ready = new Promise((resolve) => { this.#onReady = resolve; });
    this.server = http.createServer((request, response) => this.#serve(request, response));
  }

  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () =>
        resolve(`http://127.0.0.1:${this.server.address().port}`)));
  }

  ready() { return this.#ready; }

  call(op, args) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, {resolve, reject});
      this.#push({id, op, args});
    });
  }

  fail(error) {
    for (const {reject} of this.#pending.values()) reject(error);
    this.#pending.clear();
  }

  close() {
    this.#push({op: 'quit'});
    for (const response of this.#waiting) response.end();
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  #push(command) {
    const response = this.#waiting.shift();
    if (response) this.#respond(response, 200, JSON.stringify(command));
    else this.#queue.push(command);
  }

  #respond(response, status, body = '') {
    clearTimeout(response.holdTimer);
    response.writeHead(status, {
      'access-control-allow-origin': '*',
      'content-type': 'application/json',
      'cache-control': 'no-store',
    });
    response.end(body);
  }

  #serve(request, response) {
    if (request.method === 'GET' && request.url === '/next') {
      this.#onReady();
      const command = this.#queue.shift();
      if (command) return this.#respond(response, 200, JSON.stringify(command));
      // Hold the request until a command arrives, for at most a second.
      this.#waiting.push(response);
      response.holdTimer = setTimeout(() => {
        this.#waiting = this.#waiting.filter((r) => r !== response);
        this.#respond(response, 204);
      }, 1000);
      return;
    }
    if (request.method === 'POST' && request.url === '/result') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        this.#respond(response, 204);
        const {id, result} = JSON.parse(body);
        const pending = this.#pending.get(id);
        this.#pending.delete(id);
        pending?.resolve(result);
      });
      return;
    }
    this.#respond(response, 404);
  }
}

export async function launchFirefox({extensionDir, profileDir, env, logFile,
  prepare = () => {}, program = firefoxPath}) {
  const driver = new Driver();
  const server = await driver.listen();

  // The probe is installed from a copy that carries the driver's address.
  const id = geckoId(extensionDir);
  const installed = path.join(profileDir, 'extensions', id);
  fs.mkdirSync(path.dirname(installed), {recursive: true});
  fs.cpSync(extensionDir, installed, {recursive: true});
  fs.writeFileSync(path.join(installed, 'driver.json'), JSON.stringify({server}));
  fs.writeFileSync(path.join(profileDir, 'user.js'), userJs());

  prepare();
  const log = fs.openSync(logFile ?? '/dev/null', 'a');
  const child = spawn(program,
      ['--headless', '--no-remote', '--profile', profileDir, 'about:blank'],
      {env, stdio: ['ignore', log, log]});
  fs.closeSync(log);
  // A test process that ends without closing Firefox takes it along.
  const killFirefox = () => child.kill('SIGKILL');
  process.once('exit', killFirefox);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    process.off('exit', killFirefox);
    resolve({code, signal});
  }));
  exited.then(({code, signal}) =>
      driver.fail(new Error(`firefox exited (code ${code}, signal ${signal})`)));

  const startTimeout = new Promise((_, reject) => setTimeout(
      () => reject(new Error('the probe did not contact the driver within 30 s')), 30000).unref());
  try {
    await Promise.race([driver.ready(), startTimeout,
      exited.then(({code}) => { throw new Error(`firefox exited early (code ${code})`); })]);
  } catch (error) {
    await stop(child, exited);
    await driver.close();
    throw error;
  }
  return {
    name: 'firefox',
    extensionId: id,
    call: (op, ...args) => driver.call(op, args),
    close: async () => {
      await driver.close();
      await stop(child, exited);
    },
  };
}

// Firefox on a fresh profile of the sandbox, logging into its folder.
export function launchFirefoxIn(sandbox, extensionDir) {
  return launchFirefox({
    extensionDir,
    profileDir: sandbox.mkdir('firefox-profile'),
    env: sandbox.env,
    logFile: path.join(sandbox.root, 'firefox.log'),
    prepare: () => sandbox.handOver(),
    program: sandbox.asUser(firefoxPath),
  });
}

// Firefox ends its content processes itself when asked to quit.
async function stop(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const killTimer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(killTimer);
}
