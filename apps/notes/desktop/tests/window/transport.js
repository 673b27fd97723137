// The page interface, the page scheme and the command scheme.
const failures = [];
const check = (name, ok) => { if (!ok) failures.push(name); };
const rejection = async (p) => { try { await p; return undefined; } catch (e) { return e; } };

const index = await (await fetch('app://localhost/index.html')).text();
check('index has root', index.includes('<div id="root"></div>'));
for (const path of ['/', '', '/made/up', '/INDEX.HTML', '/assets/none.js']) {
  const r = await fetch('app://localhost' + path);
  check('page for ' + JSON.stringify(path), (await r.text()) === index);
  check('one policy for ' + JSON.stringify(path), (r.headers.get('Content-Security-Policy') || '').startsWith("default-src 'self' ipc:"));
}
const script = document.querySelector('script[type="module"]').getAttribute('src');
const slash = await fetch('app://localhost' + script + '/');
check('module with a trailing slash', slash.headers.get('Content-Type').startsWith('text/javascript'));
check('module text', (await slash.text()) === (await (await fetch('app://localhost' + script)).text()));

let evalRefused = false;
try { eval('1'); } catch (e) { evalRefused = true; }
check('eval refused', evalRefused);
check('wasm compiles', (await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))) instanceof WebAssembly.Module);

check('frozen', Object.isFrozen(window.__VELKORA_SHELL__) && Object.keys(window.__VELKORA_SHELL__).join() === 'invoke,listen');
check('ping', (await shell.invoke('ping')) === 'Velkora Notes 3.14159.0');
const value = { a: [1, 'ü', null], b: { c: true } };
check('json echo', JSON.stringify(await shell.invoke('driver_echo_task', value)) === JSON.stringify(value));
const empty = await shell.invoke('driver_echo_task', new Uint8Array(0));
check('empty bytes', empty instanceof Uint8Array && empty.length === 0);
const big = new Uint8Array(16 << 20);
for (let i = 0; i < big.length; i += 4093) big[i] = (i * 7) & 255;
const back = await shell.invoke('driver_echo_task', big);
let same = back instanceof Uint8Array && back.length === big.length;
for (let i = 0; same && i < big.length; i += 4093) same = back[i] === big[i];
check('16 MiB bytes', same);

check('unknown', (await rejection(shell.invoke('nope'))) === 'Command nope not found');
check('refused', (await rejection(shell.invoke('plugin:window|set_size', {}))) === 'plugin:window|set_size not allowed on window "main"');
check('granted but absent', (await rejection(shell.invoke('plugin:app|version'))) === 'Command plugin:app|version not found');
check('throwing body', (await rejection(shell.invoke('driver_throw'))) === 'internal error: boom');
const env = { err: { code: 'unknown_doc', message: 'm' } };
check('rejection value', JSON.stringify(await rejection(shell.invoke('driver_reject', env))) === JSON.stringify(env));
check('smoke_report off', (await shell.invoke('smoke_report', { report: { ping: null, reply: null, error: null } })) === null);
check('bad report', typeof (await rejection(shell.invoke('smoke_report', { report: { ping: 3 } }))) === 'string');

await shell.invoke('plugin:window|set_title', { title: 'Page – Velkora Notes' });
check('title', (await shell.invoke('driver_title')) === 'Page – Velkora Notes');

const seen = [];
const unlisten = await shell.listen('velkora://test-event', (e) => seen.push(e.payload));
await shell.invoke('driver_emit', { event: 'velkora://test-event', payload: { n: 1 } });
await shell.invoke('driver_emit', { event: 'velkora://other', payload: 2 });
for (let i = 0; i < 500 && seen.length < 1; i++) await new Promise((r) => setTimeout(r, 10));
check('event', JSON.stringify(seen) === '[{"n":1}]');
check('one listener', (await shell.invoke('driver_listeners', { event: 'velkora://test-event' })) === 1);
await unlisten();
check('unlistened', (await shell.invoke('driver_listeners', { event: 'velkora://test-event' })) === 0);

const files = await shell.invoke('take_launch_files');
check('empty launch queue', files instanceof Uint8Array && new TextDecoder().decode(files.subarray(4)) === '{"failed":[],"files":[],"unsupported":[]}');

await shell.invoke('plugin:window|set_title', { title: 'Velkora Notes' });
await driver.screenshot(SHOT);
return failures;
