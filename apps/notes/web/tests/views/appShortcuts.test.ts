// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { dispatchShortcut } from '../../src/kit';
import { shortcutEventInit } from '../../src/kit/shortcuts';
import type { NotesController } from '../../src/controller';
import { appShortcutTable, editorShortcutHelp } from '../../src/views/appShortcuts';

function rig(state: { notebook?: string; page?: string; opened?: object }) {
  const calls: string[] = [];
  const record = (name: string) => vi.fn(async (...args: unknown[]) => void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' ')));
  const ctl = {
    getState: () => ({ notebook: null, page: null, opened: null, ...state }),
    createPage: record('createPage'), indentPage: record('indentPage'), undoStructure: record('undoStructure'), redoStructure: record('redoStructure'),
    idle: record('idle'), requestFind: record('requestFind'),
  } as unknown as NotesController;
  let help = 0;
  return { table: appShortcutTable(ctl, () => void help++, (k) => k), calls, help: () => help };
}

function press(table: ReturnType<typeof rig>['table'], keys: string, target: Element = document.body): boolean {
  const e = new KeyboardEvent('keydown', shortcutEventInit(keys));
  Object.defineProperty(e, 'target', { value: target });
  return dispatchShortcut(table, e);
}

function element(html: string): Element {
  document.body.innerHTML = html;
  return document.body.querySelector('[data-x]')!;
}

describe('the window\u2019s keys', () => {
  const open = { notebook: 'nb', page: 'p1', opened: { docId: 'd1' } };
  it.each([
    ['Mod+N', open, 'body', 'createPage'],
    ['Mod+N', {}, 'body', null],
    ['Mod+Alt+Shift+N', open, 'body', 'createPage {"sub":true}'],
    ['Mod+Alt+]', open, 'body', 'indentPage "p1"'],
    ['Mod+Alt+[', open, 'body', 'indentPage "p1" true'],
    ['Mod+Alt+]', { notebook: 'nb' }, 'body', null],
    ['Mod+S', open, 'input', 'idle'],
    ['Mod+Z', open, 'body', 'undoStructure'],
    ['Mod+Shift+Z', open, 'body', 'redoStructure'],
    ['Mod+Z', open, 'input', null],
    ['Mod+Y', open, 'editor', null],
    ['Mod+Z', open, 'dialog', null],
    ['Mod+F', open, 'body', 'requestFind'],
    ['Mod+F', open, 'editor', null],
    ['Mod+F', { notebook: 'nb' }, 'body', null],
    ['Mod+E', open, 'body', null],
  ])('%s with %j in %s runs %s', (keys, state, where, call) => {
    const r = rig(state);
    const target = element({
      body: '<p data-x></p>',
      input: '<input data-x>',
      editor: '<div data-testid="page-editor" contenteditable="true"><p data-x></p></div>',
      dialog: '<div role="dialog"><button data-x></button></div>',
    }[where]!);
    expect(press(r.table, keys, target)).toBe(call !== null);
    expect(r.calls).toEqual(call ? [call] : []);
  });

  it('Mod+E selects the search field; Mod+/ opens the help from a text field', () => {
    const r = rig({});
    const outside = element('<input data-testid="search-input" value="old"><p data-x></p>');
    expect(press(r.table, 'Mod+E', outside)).toBe(true);
    const field = document.querySelector<HTMLInputElement>('[data-testid=search-input]')!;
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(0);
    expect(field.selectionEnd).toBe(3);
    expect(press(r.table, 'Mod+/', field)).toBe(true);
    expect(r.help()).toBe(1);
  });

  it('the help names every tag key and the editor\u2019s groups', () => {
    const entries = editorShortcutHelp((k) => k);
    expect(entries.filter((e) => e.group === 'notes.tags').map((e) => e.keys)).toEqual(['Mod+1', 'Mod+2', 'Mod+3', 'Mod+4', 'Mod+5', 'Mod+6', 'Mod+7', 'Mod+8', 'Mod+9']);
    expect([...new Set(entries.map((e) => e.group))]).toEqual(['sc.edit', 'sc.format', 'notes.tags', 'tab.insert', 'notes.pages']);
  });
});
