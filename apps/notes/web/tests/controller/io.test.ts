import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConvertCancelled } from '../../src/bridge/converter';
import { findNode, sections, type ImportFile, type LaunchFiles } from '../../src/controller';
import { built, rig, texts, type Rig } from './fixture';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const ROOT = resolve(import.meta.dirname, '../../../../..');
const utf8 = (s: string) => new TextEncoder().encode(s);
const md = (name: string, text: string): ImportFile => ({ name, bytes: utf8(text) });
const tree = (r: Rig, nb = r.ctl.getState().notebook) => r.ctl.getState().notebooks.find((n) => n.summary.id === nb)!.tree;

async function started(): Promise<Rig> {
  const r = await rig();
  await r.ctl.start();
  return r;
}

/** Saves go here instead of a download. */
function saves(r: Rig): { name: string; bytes: Uint8Array }[] {
  const out: { name: string; bytes: Uint8Array }[] = [];
  r.backend.saveFile = async (name, bytes) => {
    out.push({ name, bytes });
    return true;
  };
  return out;
}

describe.runIf(built)('importing files', () => {
  it('three files, the second failing: all three listed, totals of the other two, then open the first', async () => {
    const r = await started();
    const docx = readFileSync(resolve(ROOT, 'libs/fmt-docx/tests/data/text.docx'));
    await r.ctl.importFiles([md('Ideas.md', '# Ideas\n\nfirst idea\n'), md('Report.txt', 'x'), { name: 'Text.DOCX', bytes: docx }]);
    const s = r.ctl.getState();
    expect(s.busy).toBeNull();
    const res = s.importResult!;
    expect(res.files.map((f) => [f.name, f.error ?? null])).toEqual([
      ['Ideas.md', null],
      ['Report.txt', 'This file type cannot be imported.'],
      ['Text.DOCX', null],
    ]);
    expect(res).toMatchObject({ notebooks: 0, pages: 2, cancelled: false, open: { notebook: s.notebook, kind: 'page' } });
    const page = findNode(tree(r), res.open!.page!)!;
    expect(page.title).toBe('Ideas');
    r.ctl.openImported();
    await r.ctl.idle();
    expect(r.ctl.getState()).toMatchObject({ importResult: null, page: page.id });
    expect(texts(await r.ctl.pageContent(page.pageDoc!))).toContain('first idea');
    expect(await r.store.loadNotebook(s.notebook!)).toEqual(expect.arrayContaining([expect.objectContaining({ doc: page.pageDoc })]));
  });

  it('one undo takes an imported page away again', async () => {
    const r = await started();
    await r.ctl.importFiles([md('Undo me.md', 'gone soon')]);
    const page = r.ctl.getState().importResult!.open!.page!;
    expect(findNode(tree(r), page)).toBeDefined();
    await r.ctl.undo();
    expect(findNode(tree(r), page)).toBeUndefined();
  });

  it('with a group selected, Markdown goes into the first section', async () => {
    const r = await started();
    await r.ctl.createGroup('G');
    const group = tree(r).find((n) => n.kind === 'group')!;
    await r.ctl.createSection('Inside', group.id);
    // The selection names the group itself.
    (r.ctl as unknown as { state: { section: string } }).state.section = group.id;
    await r.ctl.importFiles([md('n.md', 'hello')]);
    const first = sections(tree(r))[0];
    expect(first.children.map((c) => c.title)).toContain('n');
  });

  it.each([
    ['a .onepkg without "MSCF" is a section file and needs a notebook', 'x.onepkg', Uint8Array.of(1, 2, 3, 4), 'No notebook is open.'],
    ['Markdown needs a notebook', 'Notes.MD', utf8('a'), 'No notebook is open.'],
  ])('%s', async (_n, name, bytes, error) => {
    const r = await started();
    await r.ctl.closeNotebook(r.ctl.getState().notebook!);
    await r.ctl.importFiles([{ name, bytes }]);
    expect(r.ctl.getState().importResult!.files[0].error).toMatch(error);
  });

  it('a OneNote package becomes a new notebook, also with none open', async () => {
    const r = await started();
    await r.ctl.closeNotebook(r.ctl.getState().notebook!);
    const bytes = readFileSync(resolve(ROOT, 'libs/fmt-onenote/fuzz/seeds/fmt-onenote-read_package/notebook-mszip.onepkg'));
    await r.ctl.importFiles([{ name: 'Book.onepkg', bytes }]);
    const s = r.ctl.getState();
    expect(s.importResult).toMatchObject({ notebooks: 1, files: [{ name: 'Book.onepkg' }], open: { kind: 'notebook' } });
    expect(s.importResult!.files[0].error).toBeUndefined();
    const id = s.importResult!.open!.notebook;
    expect(s.known.find((k) => k.id === id)?.open).toBe(true);
    expect(s.notebooks.map((n) => n.summary.id)).toEqual([id]);
  });

  it.each([
    ['the first', 0, undefined],
    ['the third', 2, 2],
  ])('cancelling during %s file', async (_n, at, kept) => {
    const r = await started();
    let n = 0;
    const real = r.backend.converter.importFile.bind(r.backend.converter);
    r.backend.converter.importFile = async (req, bytes) => {
      if (n++ === at) {
        r.ctl.cancelBusy();
        throw new ConvertCancelled();
      }
      return real(req, bytes);
    };
    const busy: unknown[] = [];
    r.ctl.subscribe(() => busy.push(r.ctl.getState().busy));
    await r.ctl.importFiles([md('a.md', 'a'), md('b.md', 'b'), md('c.md', 'c'), md('d.md', 'd')]);
    const res = r.ctl.getState().importResult;
    if (kept === undefined) expect(res).toBeNull();
    else expect(res).toMatchObject({ cancelled: true, files: [{ name: 'a.md' }, { name: 'b.md' }] });
    expect(busy).toContainEqual({ label: 'Importing a.md…', done: 0, total: 4, cancellable: true });
    expect(r.ctl.getState().busy).toBeNull();
  });

  it('a read-only tab imports nothing', async () => {
    const r = await started();
    await r.ctl.goReadOnly();
    await r.ctl.importFiles([md('a.md', 'a')]);
    expect(r.ctl.getState().importResult!.files[0].error).toBe('This tab is read-only: Notes is used in another tab.');
  });
});

describe.runIf(built)('exports and backups', () => {
  it.each([
    ['a page titled a/b:c to Markdown', 'a/b:c', 'md', false, 'a_b_c.md'],
    ['an untitled page to Word', '', 'docx', false, 'Untitled page.docx'],
    ['a section to Markdown', 'Trip', 'md', true, 'Trip.zip'],
  ] as const)('%s', async (_n, title, format, section, name) => {
    const r = await started();
    const saved = saves(r);
    const s = r.ctl.getState();
    if (section) await r.ctl.rename(s.section!, title);
    else await r.ctl.rename(s.page!, title);
    await r.ctl.exportTo(format, section ? { section: r.ctl.getState().section! } : {});
    expect(r.ctl.getState().error).toBeNull();
    expect(saved.map((x) => x.name)).toEqual([name]);
    expect(saved[0].bytes.length).toBeGreaterThan(0);
  });

  it('a page exported to Word imports again with its texts', async () => {
    const r = await started();
    const saved = saves(r);
    await r.ctl.exportTo('docx');
    await r.ctl.importFiles([{ name: 'again.docx', bytes: saved[0].bytes }]);
    const res = r.ctl.getState().importResult!;
    const page = findNode(tree(r), res.open!.page!)!;
    expect(texts(await r.ctl.pageContent(page.pageDoc!))).toContain('Getting started');
  });

  it('a cancelled export saves nothing and says nothing', async () => {
    const r = await started();
    const saved = saves(r);
    r.backend.converter.exportFile = async () => {
      r.ctl.cancelBusy();
      throw new ConvertCancelled();
    };
    await r.ctl.exportTo('html');
    expect(saved).toEqual([]);
    expect(r.ctl.getState()).toMatchObject({ error: null, busy: null });
  });

  it.each([
    ['Plans?', 'Plans_.vnotes'],
    ['???', '_.vnotes'],
    ['x'.repeat(200), 'x'.repeat(120) + '.vnotes'],
  ])('a notebook named %s backs up as %s', async (name, file) => {
    const r = await started();
    const saved = saves(r);
    await r.ctl.renameNotebook(r.ctl.getState().notebook!, name);
    await r.ctl.downloadBackup();
    expect(saved.map((x) => x.name)).toEqual([file]);
  });

  it('backup, clear local data, restore: the same tree and texts; a second restore says it is open', async () => {
    const r = await started();
    await r.ctl.createPage();
    await r.ctl.rename(r.ctl.getState().page!, 'Second');
    const before = tree(r);
    const backup = (await r.ctl.exportBackup())!;
    await r.ctl.clearLocalData();
    expect(r.ctl.getState().notebooks).toEqual([]);
    await r.ctl.importBackup(backup.bytes);
    const s = r.ctl.getState();
    expect(s.error).toBeNull();
    expect(tree(r)).toEqual(before);
    expect(s.known.map((k) => k.name)).toEqual(['My notebook']);
    expect(texts(await r.ctl.pageContent(before[0].children[0].pageDoc!))).toContain('Getting started');
    await r.ctl.importBackup(backup.bytes);
    expect(r.ctl.getState().error).toBe('This notebook is already open.');
  });

  it('restoring in a read-only tab fails before anything is read', async () => {
    const r = await started();
    await r.ctl.goReadOnly();
    const spy = vi.spyOn(r.backend, 'importBackup');
    await r.ctl.importBackup(Uint8Array.of(1));
    expect(spy).not.toHaveBeenCalled();
    expect(r.ctl.getState().error).toBe('This tab is read-only: Notes is used in another tab.');
  });
});

describe.runIf(built)('launch files', () => {
  it('a.vnotes, b.md and c.xyz: c.xyz reported, the backup restored first, then b.md imported', async () => {
    const r = await started();
    const backup = (await r.ctl.exportBackup())!;
    await r.ctl.closeNotebook(r.ctl.getState().notebook!);
    await r.ctl.clearLocalData();
    let announce: () => void = () => {};
    const batches: Awaited<ReturnType<LaunchFiles['take']>>[] = [{ files: [{ name: 'a.vnotes', bytes: backup.bytes }, md('b.md', 'launched')], unsupported: ['c.xyz'], failed: [] }];
    const launch: LaunchFiles = {
      take: async () => batches.shift() ?? { files: [], unsupported: [], failed: [] },
      subscribe: (cb) => {
        announce = cb;
        return () => {};
      },
    };
    (r.backend as unknown as { launchFiles: LaunchFiles }).launchFiles = launch;
    r.ctl.watchLaunchFiles();
    r.ctl.watchLaunchFiles();
    await new Promise((res) => setTimeout(res, 0));
    await r.ctl.idle();
    const s = r.ctl.getState();
    expect(s.error).toBe("This app can't open c.xyz.");
    expect(s.notebooks.map((n) => n.summary.info.name)).toEqual(['My notebook']);
    expect(s.importResult?.files).toEqual([{ name: 'b.md', warnings: expect.any(Array) }]);
    expect(tree(r)[0].children.map((c) => c.title)).toContain('b');
    batches.push({ files: [], unsupported: ['d.bin', 'e.bin'], failed: ['f.md: unreadable'] });
    announce();
    await new Promise((res) => setTimeout(res, 0));
    expect(r.ctl.getState().error).toBe("This app can't open d.bin, e.bin.\nf.md: unreadable");
  });
});

describe.runIf(built)('busy state', () => {
  it('loading the converters shows its own label over the progress, then the progress again', async () => {
    const r = await started();
    r.ctl.busy('Importing a.md…', 1, 3, true);
    const progress = r.ctl.getState().busy;
    expect(progress).toEqual({ label: 'Importing a.md…', done: 1, total: 3, cancellable: true });
    r.backend.converter.onLoading!(true);
    expect(r.ctl.getState().busy).toEqual({ label: 'Loading the converters…', done: 1, total: 3 });
    r.backend.converter.onLoading!(false);
    expect(r.ctl.getState().busy).toBe(progress);
    r.ctl.busy('Exporting…');
    expect(r.ctl.getState().busy).toEqual({ label: 'Exporting…', done: 0, total: 0 });
    r.ctl.cancelBusy();
    expect(r.ctl.getState().busy?.label).toBe('Exporting…');
  });
});

describe.runIf(built)('pasting HTML', () => {
  it('gives editor content for the selected notebook and nothing without one', async () => {
    const r = await started();
    const out = await r.ctl.pasteHtml('<p>pasted <b>words</b></p>');
    expect(texts(out!.content).join('')).toBe('pasted words');
    await r.ctl.closeNotebook(r.ctl.getState().notebook!);
    expect(await r.ctl.pasteHtml('<p>x</p>')).toBeNull();
  });
});
