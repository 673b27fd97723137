// Sharing in the desktop window, first start: the relay setting moves to a
// loopback address nothing answers on (no test reaches an outside relay);
// the window then closes, and next/sharing.js starts it again with it.
const failures = [];
const check = (name, ok) => { if (!ok) failures.push(name); };
const wait = async (f) => {
  for (let i = 0; i < 300 && !f(); i++) await new Promise((r) => setTimeout(r, 100));
  return f();
};
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const info = await driver.invoke('relay_set', { url: 'http://127.0.0.1:9', allowHttp: true });
check('relay set', info?.wsUrl === 'ws://127.0.0.1:9/api/notes/ws');
if (failures.length) return JSON.stringify({ failures });
await window.__velkoraNotes.idle();
await driver.requestClose();
await new Promise(() => {});
