// The probe that the end-to-end test drives: it sends messages to a
// native-messaging host and hands back what the browser delivered.
//
// In Chromium the test calls `probe` directly inside this service worker.
// Firefox offers no such hook, so when the test has placed a driver.json
// beside this file the script asks the test's local server for commands and
// posts every result back.

const api = globalThis.browser ?? globalThis.chrome;

function errorText(error) {
  return String(error?.message ?? error ?? 'unknown error');
}

// One message, one host process: the browser starts the host, delivers the
// message, takes one reply and ends the host.
async function send(host, message) {
  try {
    return {reply: await api.runtime.sendNativeMessage(host, message)};
  } catch (error) {
    return {error: errorText(error)};
  }
}

// Several messages over one port, so one host process sees all of them.
// Once as many replies as messages have come, waits `settleMs` more so that a
// surplus reply is caught too, then closes the port.
function sendOverPort(host, messages, {settleMs = 500, timeoutMs = 30000} = {}) {
  return new Promise((resolve) => {
    const replies = [];
    let port = null;
    let settleTimer = null;
    let deadlineTimer = null;
    let done = false;
    const finish = (extra) => {
      if (done) return;
      done = true;
      clearTimeout(settleTimer);
      clearTimeout(deadlineTimer);
      try {
        port?.disconnect();
      } catch {
        // Already closed by the host.
      }
      resolve({replies, ...extra});
    };
    deadlineTimer = setTimeout(() => finish({error: 'timed out'}), timeoutMs);
    try {
      port = api.runtime.connectNative(host);
    } catch (error) {
      finish({error: errorText(error)});
      return;
    }
    port.onMessage.addListener((reply) => {
      replies.push(reply);
      if (replies.length >= messages.length) {
        clearTimeout(settleTimer);
        settleTimer = setTimeout(() => finish({}), settleMs);
      }
    });
    port.onDisconnect.addListener((closed) => {
      const error = closed?.error ?? api.runtime.lastError;
      finish({disconnected: true, ...(error ? {error: errorText(error)} : {})});
    });
    for (const message of messages) port.postMessage(message);
  });
}

globalThis.probe = {send, sendOverPort};

async function driveFrom(server) {
  for (;;) {
    let command;
    try {
      const response = await fetch(`${server}/next`);
      if (response.status !== 200) continue;
      command = await response.json();
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    if (command.op === 'quit') return;
    const operation = globalThis.probe[command.op];
    // Commands run side by side; each posts its own result.
    Promise.resolve(operation ? operation(...command.args)
                              : {error: `unknown operation ${command.op}`})
        .catch((error) => ({error: errorText(error)}))
        .then((result) => fetch(`${server}/result`, {
          method: 'POST',
          body: JSON.stringify({id: command.id, result}),
        }))
        .catch(() => {});
  }
}

(async () => {
  let driver;
  try {
    const response = await fetch(api.runtime.getURL('driver.json'));
    if (!response.ok) return;
    driver = await response.json();
  } catch {
    return;  // No driver file: the test calls `probe` itself.
  }
  driveFrom(driver.server);
})();
