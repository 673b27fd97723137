// Shared by the sharing window scripts (run.sh and meet.mjs put it after
// the common checks of lib/checks.js).
const step = () => driver.invoke('driver_env', { name: 'VELKORA_TEST_STEP' });
const ready = async () => check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const backstage = async (entry) => {
  window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'home' }));
  check(`backstage ${entry}`, await wait(() => !!q(`backstage-${entry}`)));
  q(`backstage-${entry}`)?.click();
};
/** File › Options… › General › the application's options, whose Sharing fieldset holds the relay. */
const openOptions = async () => {
  await backstage('options');
  await wait(() => !!q('settings-tab-general') || !!q('options-sharing'));
  q('settings-tab-general')?.click();
  await wait(() => !!q('settings-app-options'));
  q('settings-app-options')?.click();
  check('sharing options', await wait(() => !!q('options-sharing')));
};
/**
 * The relay address saved through Options, which restarts the window; the
 * next start runs this script again with VELKORA_TEST_STEP set to `next`.
 * Resolves (to a failure) only if the window did not restart.
 */
const saveRelay = async (url, next) => {
  await driver.invoke('driver_setenv', { name: 'VELKORA_TEST_STEP', value: next });
  await openOptions();
  const input = q('relay-url');
  if (input) type(input, url);
  if (q('relay-allow-http') && !q('relay-allow-http').checked) q('relay-allow-http').click();
  check('save enabled', await wait(() => q('relay-allow-http')?.checked && q('relay-save') && !q('relay-save').disabled));
  q('relay-save')?.click();
  await wait(() => false, 200);
  check('restarted after saving the relay', false);
  return JSON.stringify({ failures, error: document.querySelector('.notes-sharing-error')?.textContent });
};
/** The relay the window reads at start-up is the one saved in Options. */
const relayIs = async (url) => {
  const info = await driver.invoke('relay_get');
  check(`relay ${info?.wsUrl}`, info?.wsUrl === `${url.replace('http:', 'ws:')}/api/notes/ws` && info.allowHttp === true);
};
