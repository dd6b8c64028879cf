// The probe's content script, after the library's classic script and the
// README's relay-content.js: a page opened with ?probe=ID asks the
// background which operation to run here, and posts back what came of it.
(() => {
  const id = new URLSearchParams(location.search).get('probe');
  if (!id) return;
  const api = globalThis.browser ?? globalThis.chrome;
  const failure = (error) => ({name: error?.name, code: error?.code, kind: error?.kind,
    message: String(error?.message ?? error), recoverable: error?.recoverable});
  const image = (selector) => document.querySelector(selector);

  const ops = {
    // The README's linesOf on each image of the page, and the one of
    // another origin read by address.
    async readImages() {
      return {
        same: await linesOf(image('#same')),
        other: await linesOf(image('#other')),
        byUrl: await bridge.recognizeUrl(image('#other').currentSrc),
      };
    },
    // What the relay refuses, and an image this script cannot read.
    async refusals() {
      const settled = (promise) => promise.then(() => null, failure);
      return {
        ping: await settled(bridge.ping()),
        update: await settled(bridge.update({currentVersion: '1.0.0'})),
        other: await settled(QuendleBridge.recognize(image('#other'), {bridge})),
      };
    },
  };

  (async () => {
    const {op, args} = await api.runtime.sendMessage({probeContent: 'ask', id});
    let outcome;
    try {
      outcome = {result: await ops[op](...args)};
    } catch (error) {
      outcome = {error: failure(error)};
    }
    await api.runtime.sendMessage({probeContent: 'done', id, outcome});
  })();
})();
