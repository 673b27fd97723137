import { afterEach, describe, expect, it, vi } from 'vitest';
import { getEditorSchema } from '../../src/editor';
import type { OpenNotebook, TaskEntry, TreeNode } from '../../src/controller';
import { countWords, routedPage, trailingTimer, windowTitle } from '../../src/views/frameLogic';
import { groupTasks, taskTagIds } from '../../src/views/taskGroups';
import { historyColor } from '../../src/views/history';

const schema = getEditorSchema();

describe('the address route', () => {
  it.each([
    ['#page=abc_D-9', 'abc_D-9'],
    ['#page=', null],
    ['#page=a/b', null],
    ['#page=a b', null],
    ['#other=abc', null],
    ['', null],
  ])('%s', (hash, doc) => expect(routedPage(hash)).toBe(doc));
});

describe('word count', () => {
  const doc = (json: unknown) => schema.nodeFromJSON(json);
  const para = (...content: unknown[]) => ({ type: 'paragraph', content });
  const text = (t: string) => ({ type: 'text', text: t });

  it.each([
    ['an empty page', [{ type: 'paragraph' }], 0],
    ['blanks and line breaks', [para(text('  one  two\tthree '))], 3],
    ['a page link counts as its title', [para({ type: 'pageLink', attrs: { pageId: 'p1', title: 'Trip to Rome' } })], 3],
    ['words of two blocks stay apart', [para(text('a')), para(text('b'))], 2],
    ['a list item', [{ type: 'bulletList', content: [{ type: 'listItem', content: [para(text('x y'))] }, { type: 'listItem', content: [para(text('z'))] }] }], 3],
  ])('%s', (_name, content, words) => {
    expect(countWords(doc({ type: 'doc', content }))).toBe(words);
  });

  it('reuses the count of unchanged blocks', () => {
    const a = doc({ type: 'doc', content: [para(text('one two'))] });
    expect(countWords(a)).toBe(2);
    const b = a.replace(a.content.size, a.content.size, schema.nodeFromJSON({ type: 'doc', content: [para(text('three'))] }).slice(0));
    expect(b.child(0)).toBe(a.child(0));
    expect(countWords(b)).toBe(3);
  });

  describe('recount timing', () => {
    afterEach(() => vi.useRealTimers());
    // Pokes at the given times (ms); the times the count ran, 250 ms after the last poke but at most 1000 ms after the first unanswered one.
    it.each([
      ['one edit', [0], [250]],
      ['a burst with a pause', [0, 100, 200, 900], [450, 1150]],
      ['typing that never pauses', Array.from({ length: 30 }, (_, i) => i * 100), [1000, 2000, 3000]],
    ])('%s', (_name, pokes, runs) => {
      vi.useFakeTimers({ now: 0 });
      const ran: number[] = [];
      const timer = trailingTimer(() => ran.push(Date.now()), 250, 1000);
      let clock = 0;
      for (const at of pokes) {
        vi.advanceTimersByTime(at - clock);
        clock = at;
        timer.poke();
      }
      vi.advanceTimersByTime(5000);
      expect(ran).toEqual(runs);
    });

    it('runs nothing after a cancel', () => {
      vi.useFakeTimers({ now: 0 });
      const fn = vi.fn();
      const timer = trailingTimer(fn, 250, 1000);
      timer.poke();
      timer.cancel();
      vi.advanceTimersByTime(5000);
      expect(fn).not.toHaveBeenCalled();
    });
  });

  it('titles the window', () => {
    expect([windowTitle('Plans', 'Untitled page'), windowTitle('', 'Untitled page')]).toEqual(['Plans – Velkora Notes', 'Untitled page – Velkora Notes']);
  });
});

describe('task grouping', () => {
  const page = (id: string, doc: string, title = id): TreeNode => ({ id, kind: 'page', title, pageDoc: doc, children: [] });
  const notebooks: OpenNotebook[] = [
    {
      summary: { id: 'n1', info: { name: 'Home', color: null } },
      tree: [
        { id: 's1', kind: 'section', title: 'Chores', color: '#112233', children: [page('p1', 'd1', 'Kitchen'), page('p2', 'd2', '')] },
        { id: 'g', kind: 'group', title: 'G', children: [{ id: 's2', kind: 'section', title: '', children: [page('p3', 'd3')] }] },
      ],
    },
  ];
  const task = (docId: string, text: string, checked = false, tags: string[] = ['todo']): TaskEntry => ({ notebookId: 'n1', docId, pageTitle: 'Stored ' + docId, text, checked, tags, path: [text.length] });
  const tasks = [task('d1', 'a'), task('d3', 'bb', true, ['todo', 'important']), task('d2', 'ccc'), task('d1', 'dddd', true), task('gone', 'eeeee')];

  it('groups by section in order of first task, pages likewise, titles from the tree', () => {
    const { groups, count } = groupTasks(tasks, notebooks, 'all', null);
    expect(count).toBe(5);
    expect(groups.map((g) => [g.section, g.sectionTitle, g.sectionColor, g.pages.map((p) => [p.title, p.tasks.map((t) => t.text)])])).toEqual([
      ['s1', 'Chores', '#112233', [['Kitchen', ['a', 'dddd']], ['', ['ccc']]]],
      ['s2', '', null, [['p3', ['bb']]]],
      ['', '', null, [['Stored gone', ['eeeee']]]],
    ]);
  });

  it.each([
    ['open', null, ['a', 'ccc', 'eeeee']],
    ['done', null, ['bb', 'dddd']],
    ['all', 'important', ['bb']],
    ['open', 'important', []],
  ] as const)('filter %s with tag %s', (filter, tag, shown) => {
    const { groups, count } = groupTasks(tasks, notebooks, filter, tag);
    const texts = groups.flatMap((g) => g.pages.flatMap((p) => p.tasks.map((t) => t.text)));
    expect(texts.sort()).toEqual([...shown].sort());
    expect(count).toBe(shown.length);
  });

  it('offers every tag in order of first appearance', () => {
    expect(taskTagIds(tasks)).toEqual(['todo', 'important']);
  });
});

describe('history colours', () => {
  it.each([
    ['', 'hsl(0 65% 45%)'],
    ['a', 'hsl(97 65% 45%)'],
    ['dev-4f2a9c81e0b7d3', 'hsl(187 65% 45%)'],
    ['peer 18446744073709551615', 'hsl(35 65% 45%)'],
  ])('%s', (id, colour) => expect(historyColor(id)).toBe(colour));
});
