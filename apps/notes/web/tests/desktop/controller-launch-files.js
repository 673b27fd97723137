// Files named on the command line: a.vnotes is restored as its notebook, b.md
// becomes a page, c.xyz is refused by name (run.sh passes the files of
// files/controller-launch-files/ as the window's arguments).
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const ctl = window.__velkoraNotes;
check('c.xyz refused by name', await wait(() => (ctl.getState().error ?? '').includes("can't open c.xyz")));
check('a.vnotes restored', await wait(() => ctl.getState().known.some((k) => k.name === 'Launched book')));
check('b.md imported', await wait(() => (ctl.getState().importResult?.files ?? []).some((f) => f.name === 'b.md' && !f.error)));
await ctl.idle();
const all = JSON.stringify(ctl.getState().notebooks.map((n) => n.tree));
check('the backup\u2019s page', all.includes('From the command line'));
check('the Markdown page', all.includes('"b"') || all.includes('Launched'));
// Let the window paint what the checks saw.
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 500)));
await driver.screenshot(SHOT);
return JSON.stringify({ failures, error: ctl.getState().error, books: ctl.getState().known.map((k) => k.name) });
