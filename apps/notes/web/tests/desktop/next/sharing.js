// Second start: the page's sharing manager reads the relay once at start-up,
// makes this device's keys when a notebook is first shared, keeps them
// through the shell's device-key commands, and the notebook reaches the relay.
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const ctl = window.__velkoraNotes;
await ctl.setDisplayName('Ann');
await ctl.shareNotebook();
await wait(() => ctl.share()?.phase === 'synced');
const view = ctl.share();
check(`shared, phase ${view?.phase}, role ${view?.role}`, view?.phase === 'synced' && view.role === 'owner');
check('a sharing device', /^[0-9a-f]{64}$/.test(ctl.getState().device ?? ''));
const keys = await ctl.store.getMeta('sync:deviceKeys');
check('device keys through the shell', keys instanceof Uint8Array && keys.length === 69);
const where = await driver.invoke('device_keys_info');
check('device keys in the keyring, not in a file', where?.inFile === false);
const link = await ctl.createInvite('edit');
check(`invite link ${link}`, typeof link === 'string' && /#i=[A-Za-z0-9_-]+&n=Ann$/.test(link));
await driver.screenshot(SHOT);
return JSON.stringify({ failures });
