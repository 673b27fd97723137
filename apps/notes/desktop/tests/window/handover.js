// A second launch hands its files and working directory over; one naming
// only files already queued, or none, sends no event.
let opened = 0;
// The page's controller would take the queued files at once; this checks the
// shell's queue, so the controller stops watching it first.
const watching = () => globalThis.__velkoraNotes?.unsubscribeLaunch;
for (let i = 0; i < 500 && !watching(); i++) await new Promise((r) => setTimeout(r, 20));
watching()?.();
await shell.listen('velkora://open-document', () => { opened += 1; });
await shell.invoke('driver_slow_write', { path: DIR + '/ready', ms: 0 });
for (let i = 0; i < 3000 && opened < 1; i++) await new Promise((r) => setTimeout(r, 10));
await shell.invoke('driver_slow_write', { path: DIR + '/ready2', ms: 0 });
for (let i = 0; i < 3000 && !(await shell.invoke('driver_exists', { path: DIR + '/done2' })); i++) {
  await new Promise((r) => setTimeout(r, 10));
}
// Events of the later launches would have come before their launches ended.
await new Promise((r) => setTimeout(r, 200));
const bytes = await shell.invoke('take_launch_files');
const n = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
return { opened, head: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n))) };
