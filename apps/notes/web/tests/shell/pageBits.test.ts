import { afterEach, describe, expect, it } from 'vitest';
import { locales } from '../../src/i18n/page';
import { displayVersion, isShell, mobileFlag, pdfFlag, testInvoke, visualViewportFlag } from '../../src/shell/flags';
import { welcomeContent, welcomeNames } from '../../src/shell/welcome';

const g = globalThis as Record<string, unknown>;

describe('page flags', () => {
  afterEach(() => {
    for (const k of Object.keys(g)) if (k.startsWith('__VELKORA_')) delete g[k];
    delete g.window;
  });

  it.each([
    ['3.14159.0', '3.14159'],
    [' v3.14159.0 ', '3.14159'],
    ['3.14159.2', '3.14159.2'],
    ['v1.2.3.0', 'v1.2.3.0'],
    ['1.0', '1.0'],
  ])('version %j shows as %j', (v, want) => expect(displayVersion(v)).toBe(want));

  it('count only their exact values', () => {
    expect(pdfFlag()).toBe(false);
    g.__VELKORA_PDF__ = 'true';
    expect(pdfFlag()).toBe(false);
    g.__VELKORA_PDF__ = true;
    expect(pdfFlag()).toBe(true);
    g.__VELKORA_MOBILE__ = 'windows';
    expect(mobileFlag()).toBeUndefined();
    g.__VELKORA_MOBILE__ = 'ios';
    expect(mobileFlag()).toBe('ios');
    expect(visualViewportFlag()).toBeUndefined();
    g.__VELKORA_VISUAL_VIEWPORT__ = { height: 300, other: 1 };
    expect(visualViewportFlag()).toEqual({ height: 300 });
  });

  it('the test invoker counts only on a host that says it is a desktop', () => {
    const f = async () => null;
    g.__VELKORA_TEST_INVOKE__ = f;
    expect(testInvoke()).toBeUndefined();
    g.__VELKORA_PLATFORM__ = 'desktop';
    expect(testInvoke()).toBe(f);
  });

  it('isShell needs a window with the shell interface', () => {
    expect(isShell()).toBe(false);
    g.window = {};
    expect(isShell()).toBe(false);
    (g.window as Record<string, unknown>).__VELKORA_SHELL__ = { invoke() {}, listen() {} };
    expect(isShell()).toBe(true);
  });
});

describe('welcome notebook', () => {
  afterEach(() => locales.setLocale('en', { persist: false }));

  it('English: names and the page in order', async () => {
    await locales.setLocale('en', { persist: false });
    expect(welcomeNames()).toEqual({ notebook: 'My notebook', section: 'Quick notes', page: 'Welcome to Velkora Notes', color: '#8E6CC7' });
    const doc = welcomeContent();
    expect(doc.type).toBe('doc');
    expect(doc.content!.map((n) => n.type)).toEqual(['paragraph', 'paragraph', 'heading', 'taskList', 'paragraph']);
    expect(doc.content![0].content).toEqual([
      { type: 'text', text: 'Write anything here – ' },
      { type: 'text', text: 'everything is saved in this browser as you type.', marks: [{ type: 'bold' }] },
    ]);
    expect(doc.content![2].attrs).toEqual({ level: 2 });
    const tasks = doc.content![3].content!;
    expect(tasks.map((t) => t.attrs!.checked)).toEqual([true, false, false, false]);
    expect(tasks[0]).toEqual({ type: 'taskItem', attrs: { checked: true }, content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Open Velkora Notes' }] }] });
    expect(welcomeContent()).not.toBe(doc);
  });

  it('German: "Mein Notizbuch" and "Willkommen bei Velkora Notes"; made texts keep their language', async () => {
    await locales.setLocale('de', { persist: false });
    const names = welcomeNames();
    const doc = welcomeContent();
    expect(names.notebook).toBe('Mein Notizbuch');
    expect(names.page).toBe('Willkommen bei Velkora Notes');
    await locales.setLocale('en', { persist: false });
    expect(names.notebook).toBe('Mein Notizbuch');
    expect(doc.content![2].content![0].text).toBe('Erste Schritte');
  });
});
