// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { TagsDialog, type TagsController } from '../../src/notes/TagsDialog';
import { isToDoKind, tagLabel, tagStyle, type TagDef } from '../../src/editor/tags';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const def = (id: string, kind: string, extra: Partial<TagDef> = {}): TagDef => ({ id, kind, label: '', icon: '', color: null, ...extra });

describe('tag styles', () => {
  it('resolves icons, colours and labels', () => {
    const cases: [TagDef | undefined, { icon: string; color: string }][] = [
      [undefined, { icon: 'star', color: '#69797E' }],
      [def('todo', 'toDo'), { icon: 'checkbox', color: '#0078D4' }],
      [def('x', 'custom', { icon: 'heart', color: '#d13438' }), { icon: 'heart', color: '#D13438' }],
      [def('y', 'customToDo', { icon: 'nonsense', color: 'url(x)' }), { icon: 'checkbox', color: '#0078D4' }],
      [def('z', 'custom'), { icon: 'star', color: '#7719AA' }],
    ];
    for (const [d, want] of cases) expect(tagStyle(d)).toEqual(want);
    const t = (k: string) => (k === 'notes.tag.todo' ? 'To Do' : k);
    expect([tagLabel(def('todo', 'toDo'), 'todo', t), tagLabel(undefined, 'other', t), tagLabel(def('a', 'custom', { label: 'Mine' }), 'a', t)]).toEqual(['To Do', 'other', 'Mine']);
    expect([isToDoKind('toDo'), isToDoKind('customToDo'), isToDoKind('custom')]).toEqual([true, true, false]);
  });
});

describe('the tag dialog', () => {
  it('creates a tag with a check box and edits a user tag', async () => {
    const calls: unknown[] = [];
    const controller: TagsController = { addTag: (x) => calls.push(['add', x]), updateTag: (id, p) => calls.push(['update', id, p]) };
    const tags = [def('todo', 'toDo'), def('mine', 'custom', { label: 'Mine', icon: 'flag', color: '#498205' })];
    const el = document.createElement('div');
    document.body.appendChild(el);
    const root = createRoot(el);
    await act(async () => root.render(<TagsDialog tags={tags} controller={controller} onClose={() => {}} />));
    const create = el.querySelector('[data-testid="new-tag-create"]') as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    const name = el.querySelector('[data-testid="new-tag-name"]') as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(name, '  Call back ');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => (el.querySelector('[data-testid="new-tag-todo"]') as HTMLInputElement).click());
    await act(async () => create.click());
    expect(calls[0]).toEqual(['add', { label: 'Call back', kind: 'customToDo', icon: 'checkbox', color: '#7719AA' }]);
    expect(name.value).toBe('');
    const row = el.querySelector('[data-testid="custom-tag"]')!;
    await act(async () => (row.querySelectorAll('[role="radio"]')[1] as HTMLElement).click());
    expect(calls[1]).toEqual(['update', 'mine', { color: '#D13438' }]);
    await act(async () => root.unmount());
  });
});
