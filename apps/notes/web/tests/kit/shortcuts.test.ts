// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatShortcut, normalizeShortcut, sendShortcut, shortcutEventInit, shortcutOfEvent } from '../../src/kit/shortcuts';
import { dispatchShortcut, type ShortcutTable } from '../../src/kit/useShortcuts';
import { openBackstage } from '../../src/kit/ribbon/Ribbon';

const key = (key: string, code: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('the chord of a key event', () => {
  it.each([
    [key('+', 'Equal', { ctrlKey: true, shiftKey: true }), 'mod+plus'],
    [key('=', 'Equal', { ctrlKey: true }), 'mod+plus'],
    [key('œ', 'KeyQ', { altKey: true }), 'alt+q'],
    [key('q', 'KeyQ', { ctrlKey: true, altKey: true, shiftKey: true }), 'mod+alt+shift+q'],
    [key('Z', 'KeyZ', { metaKey: true, shiftKey: true }), 'mod+shift+z'],
    [key('!', 'Digit1', { ctrlKey: true, shiftKey: true }), 'mod+shift+1'],
    [key('1', 'Numpad1', {}), '1'],
    [key('?', 'Slash', { ctrlKey: true, shiftKey: true }), 'mod+/'],
    [key('/', 'Slash', { ctrlKey: true }), 'mod+/'],
    [key('}', 'BracketRight', { ctrlKey: true, shiftKey: true }), 'mod+shift+]'],
    [key('+', 'NumpadAdd', { ctrlKey: true }), 'mod+plus'],
    [key('-', 'NumpadSubtract', {}), 'minus'],
    [key('_', 'Minus', { ctrlKey: true, shiftKey: true }), 'mod+shift+minus'],
    [key(' ', 'Space', { ctrlKey: true }), 'mod+space'],
    [key('Escape', 'Escape'), 'escape'],
    [key('F1', 'F1', { ctrlKey: true }), 'mod+f1'],
    [key('`', 'Backquote', { ctrlKey: true }), 'mod+`'],
  ])('%j is %s', (e, want) => {
    expect(shortcutOfEvent(e)).toBe(want);
  });
});

describe('normal and display forms', () => {
  it.each([
    ['Mod+Shift+A', 'mod+shift+a'],
    ['Ctrl+Alt+Shift+Z', 'mod+alt+shift+z'],
    ['cmd+option+k', 'mod+alt+k'],
    ['Meta+=', 'mod+plus'],
    ['Mod++', 'mod+plus'],
    ['Mod+Shift+/', 'mod+/'],
    ['Mod+-', 'mod+minus'],
    ['Shift+Del', 'shift+delete'],
    ['Esc', 'escape'],
  ])('%s normalises to %s', (text, want) => {
    expect(normalizeShortcut(text)).toBe(want);
  });

  it.each([
    ['mod+shift+z', false, 'en', 'Ctrl+Shift+Z'],
    ['mod+shift+z', false, 'de', 'Strg+Umschalt+Z'],
    ['mod+shift+z', true, 'en', '⌘+Shift+Z'],
    ['mod+shift+z', false, 'fr', 'Ctrl+Maj+Z'],
    ['mod+alt+delete', true, 'de', '⌘+⌥+Entf'],
    ['ctrl+pgdn', false, 'de', 'Strg+Bild-ab'],
    ['esc', false, 'fr', 'Échap'],
    ['shift+enter', false, 'sv', 'Skift+Enter'],
    ['mod+plus', false, 'en', 'Ctrl++'],
    ['alt+arrowup', false, 'en', 'Alt+↑'],
    ['mod+/', false, 'fi', 'Ctrl+/'],
    ['f12', false, 'en', 'F12'],
  ])('%s (Apple %s, %s) shows as %s', (chord, apple, lang, want) => {
    expect(formatShortcut(chord, apple, lang)).toBe(want);
  });
});

describe('sendShortcut', () => {
  it.each([
    ['Mod+/', { key: '/', code: 'Slash', ctrlKey: true, shiftKey: false }],
    ['Mod+Shift+=', { key: '+', code: 'Equal', ctrlKey: true }],
    ['Alt+Shift+k', { key: 'K', code: 'KeyK', altKey: true, shiftKey: true }],
    ['Mod+5', { key: '5', code: 'Digit5' }],
    ['Mod+]', { key: ']', code: 'BracketRight' }],
    ['Ctrl+F1', { key: 'F1', code: 'F1' }],
    ['shift+space', { key: ' ', code: 'Space' }],
    ['Mod+Enter', { key: 'Enter', ctrlKey: true }],
  ])('%s becomes %j', (chord, want) => {
    expect(shortcutEventInit(chord)).toMatchObject(want);
  });

  it('answers whether a listener handled it, and the event round-trips', () => {
    const seen: string[] = [];
    const on = (e: KeyboardEvent) => {
      seen.push(shortcutOfEvent(e));
      if (e.key === '/') e.preventDefault();
    };
    window.addEventListener('keydown', on);
    expect(sendShortcut('Mod+/')).toBe(true);
    expect(sendShortcut('Mod+Shift+K')).toBe(false);
    window.removeEventListener('keydown', on);
    expect(seen).toEqual(['mod+/', 'mod+shift+k']);
  });
});

describe('the dispatcher', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const fire = (target: Element, init: KeyboardEventInit, table: ShortcutTable, before?: (e: KeyboardEvent) => void) => {
    let handled = false;
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    const on = (ev: Event) => {
      before?.(ev as KeyboardEvent);
      handled = dispatchShortcut(table, ev as KeyboardEvent);
    };
    window.addEventListener('keydown', on);
    target.dispatchEvent(e);
    window.removeEventListener('keydown', on);
    return { handled, prevented: e.defaultPrevented };
  };
  const mod = (k: string, code: string) => ({ key: k, code, ctrlKey: true });

  it.each([
    ['<input>', false, false],
    ['<textarea></textarea>', false, false],
    ['<div contenteditable="true"><p>x</p></div>', false, false],
    ['<div role="dialog"><button>b</button></div>', false, false],
    ['<nav><a href="#">a</a></nav>', false, false],
    ['<button>b</button>', false, true],
    ['<input>', true, true],
    ['<div contenteditable="true"><p>x</p></div>', true, true],
  ])('in %s an entry with inField %s runs: %s', (html, inField, runs) => {
    document.body.innerHTML = html;
    const target = document.body.querySelector('p, input, textarea, button, a')!;
    const run = vi.fn();
    const r = fire(target, mod('b', 'KeyB'), { 'Mod+B': { run, inField } });
    expect(run).toHaveBeenCalledTimes(runs ? 1 : 0);
    expect(r.prevented).toBe(runs);
  });

  it('tries entries of the same chord in order: when and a declining run pass it on', () => {
    const calls: string[] = [];
    const table: ShortcutTable = {
      'Mod+K': { run: () => void calls.push('first'), when: () => false },
      'mod+k': {
        run: () => {
          calls.push('second');
          return false;
        },
      },
      'Ctrl+k': { run: () => void calls.push('third') },
      'Meta+K': { run: () => void calls.push('fourth') },
    };
    const r = fire(document.body, mod('k', 'KeyK'), table);
    expect(calls).toEqual(['second', 'third']);
    expect(r).toEqual({ handled: true, prevented: true });
  });

  it('ignores an event another handler prevented, and one inside a composition', () => {
    const run = vi.fn();
    const table = { 'Mod+B': { run } };
    expect(fire(document.body, mod('b', 'KeyB'), table, (e) => e.preventDefault()).handled).toBe(false);
    expect(fire(document.body, { ...mod('b', 'KeyB'), isComposing: true }, table).handled).toBe(false);
    expect(run).not.toHaveBeenCalled();
    expect(fire(document.body, mod('x', 'KeyX'), table).handled).toBe(false);
  });
});

it('openBackstage answers whether a ribbon took the event', () => {
  expect(openBackstage()).toBe(false);
  const take = (e: Event) => e.preventDefault();
  window.addEventListener('velkora:open-backstage', take);
  expect(openBackstage('print')).toBe(true);
  window.removeEventListener('velkora:open-backstage', take);
});
