// Files through the dialogs: the driver's --dialog-answer decides what every
// dialog answers, except in MODE "chooser", where the real one opens.
const framed = (args, payload = new Uint8Array(0)) => {
  const json = new TextEncoder().encode(JSON.stringify(args));
  const out = new Uint8Array(4 + json.length + payload.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  out.set(payload, 4 + json.length);
  return out;
};
const rejection = async (p) => { try { await p; return undefined; } catch (e) { return e; } };
const opened = (bytes) => {
  if (bytes.length === 0) return 0;
  const n = new DataView(bytes.buffer, bytes.byteOffset).getUint32(0, true);
  const head = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + n)));
  return { name: head.name, text: new TextDecoder().decode(bytes.subarray(4 + n)) };
};
document.body.innerHTML = '<h1>Velkora Notes print check</h1>';
const a4 = { widthMm: 210, heightMm: 297, landscape: false };
const bytes = new TextEncoder().encode('saved bytes');

if (MODE === 'path') {
  const saved = await shell.invoke('save_file', framed({ suggestedName: 'page.md', dialog: { filterName: 'MD' } }, bytes));
  const back = opened(await shell.invoke('open_file', framed({ dialog: { title: 'Open' }, filters: [{ name: 'PDF', extensions: ['pdf'] }] })));
  const pdf = await shell.invoke('export_pdf', { suggestedName: 'Page', paper: a4 });
  return { saved, opened: back, pdf, flag: window.__VELKORA_PDF__ === true };
}
// The page's downloads go through the save dialog.
const download = async (name, text) => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text]));
  a.download = name;
  document.body.append(a);
  a.click();
};
const settled = async (path, want) => {
  for (let i = 0; i < 50; i++) {
    if ((await shell.invoke('driver_exists', { path })) === want) return want;
    await new Promise((r) => setTimeout(r, 100));
  }
  return !want;
};
if (MODE === 'download') {
  await download('note.txt', 'downloaded bytes');
  return { written: await settled(DIR + '/work/fetched.txt', true) };
}
if (MODE === 'host') {
  return {
    save: await rejection(shell.invoke('save_file', framed({ suggestedName: 'x.md' }, bytes))),
    open: await rejection(shell.invoke('open_file', framed({ filters: [] }))),
    pdf: await rejection(shell.invoke('export_pdf', { suggestedName: 'x', paper: [210, 297] })),
  };
}
if (MODE === 'cancel') {
  await download('note.txt', 'not wanted');
  await new Promise((r) => setTimeout(r, 1000));
  return {
    saved: await shell.invoke('save_file', framed({ suggestedName: 'x.md' }, bytes)),
    opened: opened(await shell.invoke('open_file', framed({}))),
    pdf: await shell.invoke('export_pdf', { suggestedName: 'x', paper: a4, dialog: { title: 'PDF' } }),
  };
}
// The real chooser: wait for its window by title, then press Escape in it
// until it has gone (a key sent before it takes the focus is lost).
const shown = (title) => shell.invoke('driver_xdotool', { args: ['search', '--name', title] });
const escape = async (title) => {
  for (let i = 0; i < 100 && !(await shown(title)); i++) await new Promise((r) => setTimeout(r, 100));
  for (let i = 0; i < 50 && (await shown(title)); i++) {
    await shell.invoke('driver_xdotool', { args: ['search', '--name', title, 'windowfocus', '--sync', 'key', 'Escape'] });
    await new Promise((r) => setTimeout(r, 200));
  }
};
const open = shell.invoke('open_file', framed({ dialog: { title: 'Velkora open check' }, filters: [] }));
await escape('Velkora open check');
const openedReply = opened(await open);
const save = shell.invoke('save_file', framed({ suggestedName: 'x.md', dialog: { title: 'Velkora save check' } }, bytes));
await escape('Velkora save check');
const savedReply = await save;
await download('note.txt', 'not wanted');
await escape('Save File');
await new Promise((r) => setTimeout(r, 500));
// The print dialog opens after the call has answered.
const printed = await shell.invoke('print_webview');
await escape('^Print$');
return { opened: openedReply, saved: savedReply, printed, after: await shell.invoke('ping') };
