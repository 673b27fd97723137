// A notebook made through the commands reaches its folder and the registry,
// and "store_load" brings it back in the process "restart" starts.
const frame = (args, payload = new Uint8Array(0)) => {
  const json = new TextEncoder().encode(JSON.stringify(args));
  const out = new Uint8Array(4 + json.length + payload.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  out.set(payload, 4 + json.length);
  return out;
};
const records = (bytes) => {
  const out = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 0; at + 4 <= bytes.length;) {
    const n = view.getUint32(at, true);
    out.push(bytes.subarray(at + 4, at + 4 + n));
    at += 4 + n;
  }
  return out;
};
const ask = async (request) => JSON.parse(await shell.invoke('dispatch', { request: JSON.stringify(request) }));

if (await shell.invoke('driver_env', { name: 'VELKORA_TEST_STORE' })) {
  const loaded = records(await shell.invoke('store_load', { notebook: 'nb-road' }));
  const head = JSON.parse(new TextDecoder().decode(loaded[0]));
  return { docs: head.docs.length > 0, records: loaded.length === 1 + 2 * head.docs.length,
           folders: (await shell.invoke('store_folders')).map((p) => p.slice(DIR.length)) };
}
await ask({ type: 'createNotebook', name: 'Road Test', id: 'nb-road', now: 1000 });
await ask({ type: 'createSection', notebook: 'nb-road', title: 'S', now: 2000 });
const effects = await shell.invoke('take_persist_effects');
await shell.invoke('store_apply', frame({}, effects));
await shell.invoke('driver_setenv', { name: 'VELKORA_TEST_STORE', value: '1' });
await shell.invoke('restart');
await (globalThis.__driverHold = new Promise(() => {}));
