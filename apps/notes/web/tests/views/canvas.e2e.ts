import type { CDPSession, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController };
interface Item { id: string; kind: string; x: number; y: number; w: number; h: number }
interface StrokeRec { id: string; tool: string; color: string; width: number; points: number[] }

async function open(): Promise<Page> {
  const ctx = await h.context({ viewport: { width: 1280, height: 800 } });
  const page = await h.page(ctx);
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.getByTestId('page-editor').waitFor();
  return page;
}

/** A new page, turned into a canvas from the Draw tab. */
async function canvasPage(page: Page): Promise<void> {
  await page.getByTestId('new-page').click();
  await page.getByTestId('page-title').fill('Sketch');
  await page.getByTestId('page-title').press('Enter');
  await page.getByTestId('ribbon-tab-draw').click();
  await page.getByTestId('draw-canvas').click();
  await page.getByTestId('canvas-surface').waitFor();
}

const lists = (page: Page) =>
  page.evaluate(() => {
    const doc = (window as unknown as Win).__velkoraNotes.getState().mirror!.doc as unknown as { getMovableList(n: string): { toJSON(): unknown }; getList(n: string): { toJSON(): unknown } };
    return { items: doc.getMovableList('canvas').toJSON() as Item[], strokes: doc.getList('ink').toJSON() as StrokeRec[] };
  });

/** A point on the surface (unscaled px) in page coordinates. */
async function at(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  const r = (await page.getByTestId('canvas-surface').boundingBox())!;
  const zoom = Number(await page.getByTestId('canvas-surface').getAttribute('data-zoom'));
  return { x: r.x + x * zoom, y: r.y + y * zoom };
}

async function pen(cdp: CDPSession, points: { x: number; y: number; force?: number }[], type: 'pen' | 'mouse' = 'pen') {
  const ev = (t: 'mousePressed' | 'mouseMoved' | 'mouseReleased', p: { x: number; y: number; force?: number }, buttons: number) =>
    cdp.send('Input.dispatchMouseEvent', { type: t, x: p.x, y: p.y, button: 'left', buttons, clickCount: 1, pointerType: type, force: p.force ?? 0.5 });
  await ev('mousePressed', points[0], 1);
  for (const p of points.slice(1)) await ev('mouseMoved', p, 1);
  await ev('mouseReleased', points[points.length - 1], 0);
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('free canvas pages', () => {
  it('places boxes by clicks, moves one by its bar (undone by Mod+Z), narrows it, selects by band and zooms', async () => {
    const page = await open();
    await canvasPage(page);
    let { items } = await lists(page);
    expect(items).toEqual([expect.objectContaining({ kind: 'text', x: 0, y: 0, w: 510 })]);
    await page.locator('[data-canvas-box]').first().click();
    await page.keyboard.type('First box');

    // A click on blank space makes a box there; the text goes in.
    const spot = await at(page, 404, 250);
    await page.mouse.click(spot.x, spot.y);
    await page.keyboard.type('Second box');
    ({ items } = await lists(page));
    expect(items[1]).toMatchObject({ kind: 'text', x: 300, y: 180, w: 300 });
    await page.waitForFunction(() => document.querySelector('[data-canvas-box]:not([data-canvas-box="implicit"])')?.textContent !== undefined);
    expect(await page.locator(`[data-canvas-box="${items[1].id}"]`).textContent()).toBe('Second box');

    // Move by the bar: 100 px right, snapped to the grid.
    const box = page.locator(`[data-testid="canvas-box"][data-box="${items[1].id}"]`);
    await box.waitFor();
    const bar = (await box.getByTestId('canvas-box-bar').boundingBox())!;
    await page.mouse.move(bar.x + 20, bar.y + 5);
    await page.mouse.down();
    await page.mouse.move(bar.x + 70, bar.y + 5, { steps: 3 });
    await page.mouse.move(bar.x + 120, bar.y + 5, { steps: 3 });
    await page.mouse.up();
    ({ items } = await lists(page));
    expect(items[1]).toMatchObject({ x: 378, y: 180 });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => {
      const doc = (window as unknown as Win).__velkoraNotes.getState().mirror!.doc as unknown as { getMovableList(n: string): { toJSON(): Item[] } };
      return doc.getMovableList('canvas').toJSON()[1]?.x === 300;
    });

    // The width handle stops at 40 px.
    const inside = await at(page, 450, 250);
    await page.mouse.move(inside.x, inside.y);
    const grip = (await page.locator(`[data-testid="canvas-box"][data-box="${items[1].id}"]`).getByTestId('canvas-box-resize').boundingBox())!;
    await page.mouse.move(grip.x + 4, grip.y + 10);
    await page.mouse.down();
    await page.mouse.move(grip.x - 600, grip.y + 10, { steps: 4 });
    await page.mouse.up();
    ({ items } = await lists(page));
    expect(items[1].w).toBe(30);

    // A rubber band over both boxes selects both.
    const from = await at(page, 700, 20);
    const to = await at(page, 2, 400);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    await expect(page.getByTestId('canvas-selection').getAttribute('data-items')).resolves.toBe('2');
    await page.keyboard.press('Escape');
    expect(await page.getByTestId('canvas-selection').count()).toBe(0);

    // Zoom: buttons, the level resets, Ctrl+wheel, and a plain wheel only scrolls.
    await page.getByTestId('canvas-zoom-in').click();
    await expect(page.getByTestId('canvas-zoom-level').textContent()).resolves.toBe('125 %');
    await page.getByTestId('canvas-zoom-level').click();
    await expect(page.getByTestId('canvas-surface').getAttribute('data-zoom')).resolves.toBe('1');
    const mid = await at(page, 300, 300);
    await page.mouse.move(mid.x, mid.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 2000);
    await page.keyboard.up('Control');
    await expect(page.getByTestId('canvas-surface').getAttribute('data-zoom')).resolves.toBe('0.25');
    await page.mouse.wheel(0, 200);
    await expect(page.getByTestId('canvas-surface').getAttribute('data-zoom')).resolves.toBe('0.25');

    // Two fingers spread twice as far apart: twice the zoom.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
    const c = await at(page, 400, 400);
    const fingers = (d: number) => [{ x: c.x - d, y: c.y, id: 1 }, { x: c.x + d, y: c.y, id: 2 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(40) });
    for (const d of [50, 65, 80]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(d) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await expect(page.getByTestId('canvas-surface').getAttribute('data-zoom')).resolves.toBe('0.5');
  });

  it('draws with the pen through pen input: pressure, a tap as a dot, palm rejection, highlighter, eraser, lasso, recolour and order', async () => {
    const page = await open();
    await canvasPage(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
    // A picture item to select and reorder.
    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
      const blob = (await ctl.storeBlob(png, 'image/png')) as string;
      const doc = ctl.getState().mirror!.doc as unknown as { getMap(n: string): object; getMovableList(n: string): { pushContainer<T>(c: T): T }; commit(): void };
      const MapClass = (doc.getMap('meta') as { constructor: new () => { set(k: string, v: unknown): void } }).constructor;
      const m = doc.getMovableList('canvas').pushContainer(new MapClass());
      for (const [k, v] of Object.entries({ id: 'c-00000000beef', kind: 'image', x: 300, y: 30, w: 120, h: 90, blob })) m.set(k, v);
      doc.commit();
    });
    await page.getByTestId('canvas-image').waitFor();
    await page.locator('[data-canvas-box]').first().click();
    await page.keyboard.type('Ink notes: pen, highlighter and a picture');

    await page.getByTestId('draw-pen').click();
    await expect(page.getByTestId('canvas-surface').getAttribute('data-tool')).resolves.toBe('pen');
    const line = await Promise.all([40, 80, 120, 160, 200].map((x, i) => at(page, x, 300 + (i % 2) * 30)));
    await pen(cdp, line.map((p, i) => ({ ...p, force: 0.2 + i * 0.15 })));
    const tap = await at(page, 300, 420);
    await pen(cdp, [tap]);
    let { strokes } = await lists(page);
    expect(strokes).toHaveLength(2);
    expect(strokes[0]).toMatchObject({ tool: 'pen', color: '#000000', width: 20 });
    const pressures = strokes[0].points.filter((_, i) => i % 3 === 2);
    expect(Math.max(...pressures) - Math.min(...pressures)).toBeGreaterThan(60);
    expect(strokes[1].points).toHaveLength(3);

    // A touch right after the pen is a resting palm.
    const palm = await at(page, 500, 500);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: palm.x, y: palm.y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: palm.x + 40, y: palm.y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    expect((await lists(page)).strokes).toHaveLength(2);

    await page.getByTestId('draw-highlighter').click();
    await pen(cdp, await Promise.all([[40, 200], [120, 200], [200, 205]].map(([x, y]) => at(page, x, y))), 'mouse');
    ({ strokes } = await lists(page));
    expect(strokes[2]).toMatchObject({ tool: 'highlighter', color: '#FFEB3B', width: 120 });

    // The eraser takes a stroke away; a cancelled touch brings it back.
    await page.getByTestId('draw-eraser').click();
    await page.waitForTimeout(550);
    const dot = await at(page, 300, 420);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: dot.x, y: dot.y }] });
    await expect.poll(() => page.locator(`[data-id="${strokes[1].id}"]`).count()).toBe(0);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
    await expect.poll(() => page.locator(`[data-id="${strokes[1].id}"]`).count()).toBe(1);
    await pen(cdp, [dot], 'mouse');
    expect((await lists(page)).strokes.map((s) => s.id)).not.toContain(strokes[1].id);

    // Lasso around the pen stroke and the picture, then recolour and send back.
    await page.getByTestId('draw-lasso').click();
    const loop = await Promise.all([[20, 260], [620, 10], [640, 200], [230, 360], [20, 360]].map(([x, y]) => at(page, x, y)));
    await pen(cdp, [...loop, loop[0]], 'mouse');
    await expect(page.getByTestId('canvas-selection').getAttribute('data-strokes')).resolves.toBe('1');
    await expect(page.getByTestId('canvas-selection').getAttribute('data-items')).resolves.toBe('1');
    await page.getByTestId('draw-recolor').click();
    await page.getByRole('menuitem', { name: 'Red' }).click();
    ({ strokes } = await lists(page));
    expect(strokes[0].color).toBe('#E81123');
    await page.getByTestId('draw-back').click();
    expect((await lists(page)).items[0].id).toBe('c-00000000beef');
    await page.getByTestId('draw-front').click();
    expect((await lists(page)).items.at(-1)!.id).toBe('c-00000000beef');
    await h.shot(page, 'views', 'canvas-ink');

    // Off: the page flows again and says its drawings are hidden.
    await page.getByTestId('draw-canvas').click();
    await page.getByTestId('ink-hidden').waitFor();
    expect(await page.getByTestId('canvas-surface').count()).toBe(0);
  });

  it('draws another device\'s hostile canvas and ink values at once and leaves them as stored', async () => {
    const page = await open();
    await canvasPage(page);
    const stored = await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      type Doc = {
        constructor: new () => Doc;
        import(b: Uint8Array): void;
        export(o: { mode: 'update'; from?: unknown }): Uint8Array;
        oplogVersion(): unknown;
        getMap(n: string): { constructor: new () => unknown };
        getMovableList(n: string): { pushContainer<T>(c: T): T; toJSON(): unknown };
        getList(n: string): { insertContainer<T>(i: number, c: T): T; length: number; toJSON(): unknown[] };
        commit(): void;
        free(): void;
      };
      const mirror = ctl.getState().mirror as unknown as { doc: Doc; docId: string; settle(): Promise<void> };
      await mirror.settle();
      const other = new mirror.doc.constructor();
      other.import(mirror.doc.export({ mode: 'update' }));
      const from = other.oplogVersion();
      const MapClass = mirror.doc.getMap('meta').constructor as new () => { set(k: string, v: unknown): void };
      const items = other.getMovableList('canvas');
      const hostile: Record<string, unknown>[] = [
        { id: 'c-neg', kind: 'image', x: -5000, y: -1, w: 50, h: 50, blob: 12 },
        { id: 'c-huge', kind: 'attachment', x: 1e15, y: 1e300, w: 1e12, h: 1e12 },
        { id: 'c-nan', kind: 'text', x: NaN, y: 'far', w: 'wide', h: null },
        { id: 7, kind: ['x'] },
      ];
      for (const e of hostile) {
        const m = items.pushContainer(new MapClass());
        for (const [k, v] of Object.entries(e)) m.set(k, v);
      }
      const ink = other.getList('ink');
      const big: number[] = [];
      for (let i = 0; i < 1_000_000; i++) big.push(i % 5000, Math.floor(i / 5000) * 3, 128);
      const add = (rec: Record<string, unknown>) => {
        const m = ink.insertContainer(ink.length, new MapClass());
        for (const [k, v] of Object.entries(rec)) m.set(k, v);
      };
      add({ id: 's-big', tool: 'pen', color: '#000000', width: 10, points: big });
      for (let i = 0; i < 10_000; i++) add({ id: `s-${i}`, tool: i % 2 ? 'highlighter' : 'pen', color: i % 3 ? 'nonsense' : '#2B579A', width: i % 7 ? 20 : -3, points: [i % 400, 'x', NaN, (i * 7) % 900, 5] });
      other.commit();
      const bytes = other.export({ mode: 'update', from });
      other.free();

      await (ctl as unknown as { importRemote(nb: string, doc: string, b: Uint8Array, n: boolean): Promise<void> }).importRemote(ctl.getState().notebook!, mirror.docId, bytes, false);
      return { items: (mirror.doc.getMovableList('canvas').toJSON() as unknown[]).length, strokes: mirror.doc.getList('ink').length };
    });
    expect(stored).toEqual({ items: 5, strokes: 10_001 });
    await expect.poll(() => page.getByTestId('ink-stroke').count(), { timeout: 15_000 }).toBe(10_001);
    expect(await page.getByTestId('canvas-file').count()).toBe(2);
    // Stray numbers are drawn inside the clamps; the surface does not grow without bound.
    const size = await page.getByTestId('canvas-surface').evaluate((el) => [el.clientWidth, el.clientHeight]);
    expect(Math.max(...size)).toBeLessThan(1_500_000);
    const neg = (await page.locator('[data-canvas-image="c-neg"]').boundingBox())!;
    const surface = (await page.getByTestId('canvas-surface').boundingBox())!;
    expect(neg.x).toBeGreaterThanOrEqual(surface.x - 1);
    // Still responsive: typing goes into the box, and the values stay as they came.
    await page.locator('[data-canvas-box]').first().click();
    await page.keyboard.type('still here');
    const after = await page.evaluate(() => {
      const doc = (window as unknown as Win).__velkoraNotes.getState().mirror!.doc as unknown as { getMovableList(n: string): { toJSON(): Record<string, unknown>[] } };
      return doc.getMovableList('canvas').toJSON().find((e) => e.id === 'c-neg');
    });
    expect(after).toMatchObject({ x: -5000, y: -1, blob: 12 });
    await page.waitForFunction(() => document.querySelector('[data-testid="page-editor"]')?.textContent?.includes('still here'));
  }, 60_000);
});
