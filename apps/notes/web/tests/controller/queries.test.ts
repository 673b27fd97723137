import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCheckedAt, type TaskEntry } from '../../src/controller';
import { built, mavo, readJson, rig, texts, type Rig } from './fixture';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

async function started(): Promise<Rig> {
  const r = await rig();
  await r.ctl.start();
  return r;
}

describe.runIf(built)('search', () => {
  it.each(['', '   ', '\t\n'])('a blank query %j sends nothing', async (q) => {
    const r = await started();
    r.requests.length = 0;
    expect(await r.ctl.search(q)).toEqual([]);
    expect(r.requests).toEqual([]);
  });

  it('a hit in a closed notebook is not opened and sets no find; an open one sets find', async () => {
    const r = await started();
    const nb = r.ctl.getState().notebook!;
    const hits = (await r.ctl.search('Getting')) as { docId: string }[];
    expect(hits.length).toBe(1);
    await r.ctl.openHit(hits[0], 'Getting');
    expect(r.ctl.getState().find).toEqual({ docId: hits[0].docId, query: 'Getting', at: r.clock.t });
    r.ctl.consumeFind();
    await r.ctl.closeNotebook(nb);
    await r.ctl.openHit(hits[0], 'Getting');
    expect(r.ctl.getState()).toMatchObject({ find: null, error: 'The page is not in an open notebook.' });
  });
});

describe.runIf(built)('tasks', () => {
  it('ticking on the open page goes through the page hooks', async () => {
    const r = await started();
    await r.ctl.showTasks();
    const task = r.ctl.getState().tasks.find((t) => !t.checked)!;
    const calls: [number[], boolean][] = [];
    r.ctl.setPageHooks({ setChecked: (path, v) => (calls.push([path, v]), true) });
    await r.ctl.setTaskChecked(task, true);
    expect(calls).toEqual([[task.path, true]]);
    r.ctl.setPageHooks({ setChecked: () => false });
    await r.ctl.setTaskChecked(task, true);
    expect(r.ctl.getState().error).toBe('This to-do is no longer on its page.');
  });

  it('ticking on the open page without hooks writes the replica; on another page it leaves that page closed', async () => {
    const r = await started();
    await r.ctl.showTasks();
    const [task] = r.ctl.getState().tasks.filter((t) => !t.checked);
    await r.ctl.setTaskChecked(task, true);
    expect(r.ctl.getState().tasks.find((t) => t.text === task.text)?.checked).toBe(true);
    // The same tick on a page that is not open.
    const welcome = r.ctl.getState().opened!;
    await r.ctl.createPage();
    const other = r.ctl.getState().opened!;
    r.requests.length = 0;
    await r.ctl.setTaskChecked({ ...task, docId: welcome.docId }, false);
    expect(r.ctl.getState()).toMatchObject({ error: null, opened: other });
    expect(r.requests.filter((q) => q.type === 'openPage' || q.type === 'closePage').map((q) => [q.type, q.docId])).toEqual([
      ['openPage', welcome.docId],
      ['closePage', welcome.docId],
    ]);
    const item = (await r.ctl.pageContent(welcome.docId)).content![task.path[0]].content![task.path[1]];
    expect(item.attrs?.checked).toBe(false);
    await r.ctl.showTasks();
    expect(r.ctl.getState().tasks.find((t) => t.text === task.text)?.checked).toBe(false);
  });

  it('a read-only tab ticks nothing', async () => {
    const r = await started();
    await r.ctl.showTasks();
    const task = r.ctl.getState().tasks[0];
    await r.ctl.goReadOnly();
    await r.ctl.setTaskChecked(task, !task.checked);
    expect(r.ctl.getState().error).toBe('This tab is read-only: Notes is used in another tab.');
    await r.ctl.refreshTasks();
    expect(r.ctl.getState().tasks[0].checked).toBe(task.checked);
  });

  it('openTask opens the page and asks for the block', async () => {
    const r = await started();
    await r.ctl.showTasks();
    const task: TaskEntry = r.ctl.getState().tasks[1];
    await r.ctl.openTask(task);
    expect(r.ctl.getState()).toMatchObject({ view: 'page', focus: { docId: task.docId, path: task.path, at: r.clock.t } });
  });
});

describe.runIf(built)('setCheckedAt', () => {
  it.each([
    ['an empty path', []],
    ['an index past the end', [99]],
    ['a fraction', [0.5]],
    ['a negative index', [-1]],
    ['no number', ['0']],
    ['a path through a text', [0, 0, 0]],
  ])('is false for %s', async (_n, path) => {
    const m = await mavo();
    const doc = new m.MavoDoc();
    const root = doc.getMap('doc');
    const p = root.setContainer('children', new m.MavoList()).pushContainer(new m.MavoMap());
    p.setContainer('children', new m.MavoList()).pushContainer(new m.MavoText()).insert(0, 'x');
    expect(setCheckedAt(root, path as number[], true, m)).toBe(false);
    expect(setCheckedAt(root, [0], true, m)).toBe(true);
    expect((p.get('attributes') as InstanceType<typeof m.MavoMap>).get('checked')).toBe(true);
  });
});

describe.runIf(built)('history and page content', () => {
  it('history comes newest first; restoring an old version shows in the open page', async () => {
    const r = await started();
    const docId = r.ctl.getState().opened!.docId;
    const before = texts(await r.ctl.pageContent(docId));
    const [latest] = (await r.ctl.history(docId)) as { frontiers: unknown }[];
    r.clock.t += 3_600_000;
    await r.ctl.rename(r.ctl.getState().page!, 'Later title');
    const m = await mavo();
    const doc = r.ctl.getState().mirror!.doc;
    const list = doc.getMap('doc').get('children') as InstanceType<typeof m.MavoList>;
    list.delete(0, list.length);
    doc.commit();
    await r.ctl.idle();
    const entries = (await r.ctl.history(docId)) as { start: number; frontiers: unknown }[];
    expect(entries.length).toBeGreaterThan(1);
    expect(entries.map((e) => e.start)).toEqual([...entries.map((e) => e.start)].sort((a, b) => b - a));
    const preview = (await r.ctl.preview(docId, latest.frontiers)) as { pm: unknown };
    expect(texts(preview.pm as never)).toEqual(before);
    const mirror = r.ctl.getState().mirror!;
    expect(texts(await r.ctl.pageContent(docId))).toEqual([]);
    await r.ctl.restoreVersion(docId, latest.frontiers);
    expect(r.ctl.getState().mirror).toBe(mirror);
    // Straight from the replica the editor is bound to.
    expect(texts(readJson(await mavo(), mirror.doc.getMap('doc'))).join('')).toBe(before.join(''));
  });

  it('pageContent of a page that cannot be read reports it and gives an empty document', async () => {
    const r = await started();
    expect(await r.ctl.pageContent('pg-none')).toEqual({ type: 'doc', content: [] });
    expect(r.ctl.getState().error).toMatch(/^That did not work: /);
  });

  it('backlinks of a page fail silently; pageTitle names the page', async () => {
    const r = await started();
    const { opened } = r.ctl.getState();
    expect(r.ctl.pageTitle(opened!.docId)).toBe('Welcome to Velkora Notes');
    expect(r.ctl.pageTitle('pg-none')).toBeNull();
    expect(await r.ctl.backlinks(opened!.docId)).toEqual([]);
    r.backend.dispatch = async () => {
      throw new Error('down');
    };
    expect(await r.ctl.backlinks(opened!.docId)).toEqual([]);
    expect(r.ctl.getState().error).toBeNull();
  });

  it('showPanel toggles one panel at a time', async () => {
    const r = await started();
    r.ctl.showPanel('history');
    r.ctl.showPanel('tags');
    expect(r.ctl.getState().panel).toBe('tags');
    r.ctl.showPanel('tags');
    expect(r.ctl.getState().panel).toBeNull();
  });
});
