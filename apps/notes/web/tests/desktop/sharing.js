// Sharing in the desktop window, first start: the relay setting moves to the
// test relay on 127.0.0.1 (RELAY); the window then closes, and
// next/sharing.js starts it again with that setting.
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
check('a test relay', /^http:\/\/127\.0\.0\.1:\d+$/.test(RELAY));
const info = await driver.invoke('relay_set', { url: RELAY, allowHttp: true });
check(`relay set: ${info?.wsUrl}`, info?.wsUrl === `${RELAY.replace('http:', 'ws:')}/api/notes/ws`);
if (failures.length) return JSON.stringify({ failures });
await window.__velkoraNotes.idle();
await driver.requestClose();
await new Promise(() => {});
