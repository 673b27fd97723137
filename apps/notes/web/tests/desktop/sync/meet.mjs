// The desktop window meets a Chromium client through the test relay behind
// the harness server's "/api/notes/ws": the client shares a notebook and makes
// an edit link; the window (meet.js, under Xvfb with a keyring of its own)
// saves the server as its relay in Options ("relay.json"), joins by the link
// and is admitted from the client's toast, its device keys in the keyring
// only; a line typed on each side shows on the other, with the typist's caret.
// Then the window shares its own notebook and posts the link here; the client
// opens it (the window's web base on this server), is admitted, sees the
// window's page and types a line that shows in the window.
// meet.mjs DRIVER; prints what failed and exits 1, or exits 0.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { DIST, startServer } from '../../harness/server.mjs';

const DRIVER = resolve(process.argv[2] ?? '');
const HERE = import.meta.dirname;
const SHOTS = join(process.env.E2E_SHOTS ?? resolve('build/e2e-shots'), 'desktop');
const DESK_LINE = 'Typed in the desktop window';
const WEB_LINE = 'Typed in Chromium';
const WEB_LINE_2 = "Typed into the window's notebook";
const failures = [];
const CASE = mkdtempSync(join(tmpdir(), 'velkora-meet-'));
for (const d of ['home', 'data', 'config', 'cache', 'run', 'work']) mkdirSync(join(CASE, d));
chmodSync(join(CASE, 'run'), 0o700);
mkdirSync(SHOTS, { recursive: true });

const chromiumPath = () => {
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim() || '/usr/bin/chromium';
  } catch {
    return '/usr/bin/chromium';
  }
};

/** The window with the script, in a display and a session bus with an unlocked keyring. */
function startWindow(link, relay) {
  const script = join(CASE, 'script.js');
  const constants = { SHOT: join(SHOTS, 'sync-meet.png'), RELAY: relay, LINK: link, DESK_LINE, WEB_LINE, WEB_LINE_2 };
  writeFileSync(script, [
    ...Object.entries(constants).map(([k, v]) => `const ${k} = ${JSON.stringify(v)};`),
    readFileSync(join(HERE, '../lib/checks.js'), 'utf8'),
    readFileSync(join(HERE, 'helpers.js'), 'utf8'),
    readFileSync(join(HERE, 'meet.js'), 'utf8'),
  ].join('\n'));
  const withKeyring = 'echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0" "$@"';
  const env = { ...process.env, NO_AT_BRIDGE: '1', ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` };
  for (const [k, d] of [['HOME', 'home'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) env[k] = join(CASE, d);
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn('timeout', ['80', 'xvfb-run', '-a', 'dbus-run-session', '--', 'bash', '-c', withKeyring, DRIVER, '--timeout', '60', '--script', script],
    { cwd: join(CASE, 'work'), env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (err += c));
  const done = new Promise((resolveDone) => child.on('close', (code) => resolveDone({ code, out, err })));
  return { done, stop: () => child.kill('SIGTERM') };
}

/** The window's verdict: exit 0 and a last line reporting no failures. */
function windowFailures({ code, out, err }) {
  const last = out.trim().split('\n').pop() ?? '';
  try {
    const r = JSON.parse(JSON.parse(last));
    if (code === 0 && Array.isArray(r.failures) && r.failures.length === 0) return [];
    return [`window (exit ${code}): ${last}`];
  } catch {
    const noise = /dbus-daemon|portal|pw\.conf|SpiRegistry|Authorization|^$/;
    return [`window (exit ${code}): ${last}`, ...err.split('\n').filter((l) => !noise.test(l)).slice(-8)];
  }
}

// The window's own invitation and its page's first words, posted by meet.js.
let handOver;
const fromWindow = new Promise((r) => (handOver = r));
const server = await startServer({
  roots: [DIST],
  handlers: {
    '/meet/link': (req, res) => {
      let body = '';
      req.on('data', (c) => (body += c)).on('end', () => {
        res.writeHead(204).end();
        try {
          handOver(JSON.parse(body));
        } catch {
          // not the window's
        }
      });
    },
  },
});
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
let ended;
try {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  page.on('pageerror', (e) => failures.push(`client page error: ${e.message}`));
  page.setDefaultTimeout(30_000);
  await page.goto(server.url);
  await page.waitForFunction(() => window.__velkoraNotes?.getState().phase === 'ready');
  await page.evaluate(async () => {
    const ctl = window.__velkoraNotes;
    await ctl.renameNotebook(ctl.getState().notebook, 'Team notes');
    await ctl.createPage();
    await ctl.rename(ctl.getState().page, 'Together');
    await ctl.idle();
  });
  await page.getByTestId('page-item').filter({ hasText: 'Together' }).waitFor();
  await page.getByTestId('share-button').click();
  const form = page.getByTestId('share-dialog');
  await form.getByTestId('share-name').fill('Ann');
  await form.getByTestId('share-name-ok').click();
  await page.getByTestId('share-on').click();
  await page.getByTestId('invite-create-edit').click();
  const link = await page.getByTestId('invite-link-edit').inputValue();
  await page.keyboard.press('Escape');
  await page.getByTestId('sync-state').and(page.locator('[data-state="synced"]')).waitFor();

  const win = startWindow(link, server.url);
  ended = win.done.then(() => {
    throw new Error('the window ended first');
  });
  /** A new line at the end of the open page, typed with real keys. */
  const typeLine = async (text) => {
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Enter');
    await page.keyboard.type(text, { delay: 15 });
  };
  // The client's half, abandoned as soon as the window ends.
  const client = (async () => {
    await page.getByTestId('join-toast').filter({ hasText: 'Dee wants to join “Team notes”' }).getByTestId('join-admit').click({ timeout: 60_000 });
    await page.getByTestId('page-editor').filter({ hasText: DESK_LINE }).waitFor({ timeout: 40_000 });
    await typeLine(WEB_LINE);
    await page.getByTestId('remote-cursor').filter({ hasText: 'Dee' }).waitFor();
    // The status bar counts the window's words too.
    await page.getByTestId('words').filter({ hasText: /^8 words$/ }).waitFor({ timeout: 5000 });
    await page.screenshot({ path: join(SHOTS, 'sync-meet-chromium.png') });
    // The window's notebook: joined by its link (the profile's name goes with
    // the request), its page as the window has it, and a line typed into it.
    const { link: theirs, words } = await fromWindow;
    await page.goto(theirs);
    await page.getByTestId('notebook-name').filter({ hasText: 'My notebook' }).waitFor({ timeout: 40_000 });
    await page.getByTestId('page-item').filter({ hasText: 'Welcome to Velkora Notes' }).click();
    await page.getByTestId('page-editor').filter({ hasText: words }).waitFor();
    await typeLine(WEB_LINE_2);
  })();
  await Promise.race([client, ended]).catch((e) => {
    failures.push(`client: ${e.message.split('\n')[0]}`);
    win.stop();
  });
  failures.push(...windowFailures(await win.done));
  // The relay Options saved, and keys in the keyring only.
  const saved = JSON.parse(readFileSync(join(CASE, 'data/app.velkora.notes/relay.json'), 'utf8'));
  if (saved.url !== server.url || saved.allowHttp !== true) failures.push(`relay.json: ${JSON.stringify(saved)}`);
  if (existsSync(join(CASE, 'data/app.velkora.notes/device-keys.hex'))) failures.push('a device-keys.hex was written');
} catch (e) {
  failures.push(`client: ${String(e?.message ?? e).split('\n')[0]}`);
} finally {
  ended?.catch(() => {});
  await browser.close();
  await server.close();
  rmSync(CASE, { recursive: true, force: true });
}
if (failures.length) {
  console.log('notes-desktop-sync-meet: FAILED');
  for (const f of failures) console.log(`  ${f}`);
  process.exit(1);
}
console.log('notes-desktop-sync-meet: passed');
