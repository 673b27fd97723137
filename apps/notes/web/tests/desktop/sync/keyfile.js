// The window with no session bus, in three starts: the relay saved in
// Options (a restart); a notebook shared, so the device keys are made and go
// to "device-keys.hex" (the Options notice says so); then, after a restart,
// the same device, the same keys, and the share still in sync as its owner.
const ctl = () => window.__velkoraNotes;
const keysHex = async () => {
  const keys = await ctl().store.getMeta('sync:deviceKeys');
  return keys instanceof Uint8Array ? [...keys].map((b) => b.toString(16).padStart(2, '0')).join('') : '';
};
const synced = async (what) => {
  await wait(() => ctl().share()?.phase === 'synced');
  const view = ctl().share();
  check(`${what}: phase ${view?.phase}, role ${view?.role}`, view?.phase === 'synced' && view.role === 'owner');
};
const inFile = async () => check('keys in a file', (await driver.invoke('device_keys_info'))?.inFile === true);
const now = await step();
if (!now) {
  await ready();
  return await saveRelay(RELAY, 'share');
}
await ready();
await relayIs(RELAY);
if (now === 'share') {
  await ctl().setDisplayName('Ann');
  await ctl().shareNotebook();
  await synced('shared');
  await inFile();
  const keys = await keysHex();
  check('device keys', keys.length === 138);
  await openOptions();
  check('keys-in-file notice', await wait(() => !!q('keys-in-file')));
  await shot();
  if (failures.length) return JSON.stringify({ failures });
  await driver.invoke('driver_setenv', { name: 'VELKORA_TEST_DEVICE', value: ctl().getState().device ?? '' });
  await driver.invoke('driver_setenv', { name: 'VELKORA_TEST_KEYS', value: keys });
  await driver.invoke('driver_setenv', { name: 'VELKORA_TEST_STEP', value: 'again' });
  await ctl().idle();
  await driver.invoke('restart');
  await wait(() => false, 200);
  return JSON.stringify({ failures: ['restarted for the third start'] });
}
// Third start: the keys come back from the file (there is no keyring), and
// the relay still knows the device as the owner.
await synced('after the restart');
await inFile();
check('the same device', ctl().getState().device === (await driver.invoke('driver_env', { name: 'VELKORA_TEST_DEVICE' })));
check('the same keys', (await keysHex()) === (await driver.invoke('driver_env', { name: 'VELKORA_TEST_KEYS' })));
check('an invitation', /#i=[A-Za-z0-9_-]+&n=Ann$/.test((await ctl().createInvite('edit')) ?? ''));
return JSON.stringify({ failures });
