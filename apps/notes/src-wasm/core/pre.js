// libsodium asks Module.getRandomValue for every random byte; its own probe
// looks for window or self, so under node it fails inside sodium_init. The
// page's (and node's) Web Crypto is the one source, in the page and in tests.
(function () {
  const source = globalThis.crypto;
  if (!source || typeof source.getRandomValues !== 'function') return;
  const word = new Uint32Array(1);
  Module['getRandomValue'] = function () {
    source.getRandomValues(word);
    return word[0] >>> 0;
  };
})();
