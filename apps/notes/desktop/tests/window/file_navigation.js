// The page cannot leave app://localhost for a file, and its script cannot
// put a file into the launch queue that way.
let opened = 0;
await shell.listen('velkora://open-document', () => { opened += 1; });
const before = location.href;
location.href = 'file://' + DIR + '/work/dropped.md';
await new Promise((r) => setTimeout(r, 300));
const bytes = await shell.invoke('take_launch_files');
const n = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
return { opened, stayed: location.href === before, head: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n))) };
