// Files named on the command line reach the first take.
const bytes = await shell.invoke('take_launch_files');
const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const records = [];
for (let at = 0; at + 4 <= bytes.length;) {
  const n = view.getUint32(at, true);
  records.push(new TextDecoder().decode(bytes.subarray(at + 4, at + 4 + n)));
  at += 4 + n;
}
return { head: JSON.parse(records[0]), rest: records.slice(1) };
