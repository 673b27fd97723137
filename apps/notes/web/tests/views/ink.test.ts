import { describe, expect, it } from 'vitest';
import {
  bandSelects, decodePoints, eraserHits, fmt, lassoSelects, MAX_DRAWN_POINTS, quantise, readInkPrefs, readStroke, readStrokes, simplify,
  StrokeCache, strokeBounds, strokeOutline, samplePressure, INK_UNIT, type Stroke,
} from '../../src/views/inkModel';

const u = (px: number) => Math.round(px / INK_UNIT);
const stroke = (points: number[], extra: Partial<Stroke> = {}): Stroke => ({ id: 's-1', tool: 'pen', color: '#000000', width: 20, points, ...extra });

describe('stroke outlines', () => {
  // The end caps bulge outwards (a cap sweeping the other way would cut a notch into every stroke's ends).
  it.each([
    // A tap: one point, drawn as a circle of the pen's radius at full pressure (2.1333 px).
    ['a dot', stroke([0, 0, 255]), 'M-2.1 0a2.1 2.1 0 1 0 4.3 0a2.1 2.1 0 1 0 -4.3 0Z'],
    ['two points closer than 0.3 px are a dot', stroke([u(10), 0, 255, u(10.1), 0, 255]), 'M7.9 0a2.1 2.1 0 1 0 4.3 0a2.1 2.1 0 1 0 -4.3 0Z'],
    ['a straight highlighter stroke', stroke([0, 0, 128, u(40), 0, 128], { tool: 'highlighter', width: 120 }), 'M0 8L40 8A8 8 0 0 0 40 -8L0 -8A8 8 0 0 0 0 8Z'],
    [
      'a bent stroke: smoothed middle point and quadratic chains',
      stroke([0, 0, 0, u(20), u(20), 0, u(40), 0, 0], { tool: 'highlighter', width: 120 }),
      'M-3.6 7.2Q20 18 31.8 12.6L43.6 7.2A8 8 0 0 0 36.4 -7.2Q20 2 11.8 -2.6L3.6 -7.2A8 8 0 0 0 -3.6 7.2Z',
    ],
  ])('%s', (_name, s, path) => {
    expect(strokeOutline(s)).toBe(path);
  });

  it('writes numbers in their shortest one-decimal form', () => {
    expect([12, 12.5, -0.3, -0.04, 1.25, 100.96].map(fmt)).toEqual(['12', '12.5', '-0.3', '0', '1.3', '101']);
  });

  it('widens the points by the drawing width for the bounds, all zero without points', () => {
    expect(strokeBounds(stroke([0, 0, 0, u(40), u(20), 0], { width: 30 }))).toEqual({ x: -4, y: -4, w: 48, h: 28 });
    expect(strokeBounds(stroke([]))).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });

  it('reuses a cached outline when only the colour changed, rebuilds when the points did', () => {
    const cache = new StrokeCache();
    const s = stroke([0, 0, 128, 300, 0, 128]);
    const first = cache.get(s);
    expect(cache.get({ ...s, color: '#E81123' })).toBe(first);
    expect(cache.builds).toBe(1);
    cache.get({ ...s, points: [0, 0, 128, 300, 30, 128] });
    expect(cache.builds).toBe(2);
  });
});

describe('reading strokes', () => {
  it('is forgiving: defaults for missing fields, rounding, and entries that are not maps skipped', () => {
    expect(readStroke({ points: [1.6, 'x', null, 4] })).toEqual({ id: '', tool: 'pen', color: '#000000', width: 1, points: [2, 0, 0, 4] });
    expect(readStroke({ tool: 'highlighter', color: '#FFEB3B', width: 79.6, points: 'nope' })).toMatchObject({ width: 80, points: [] });
    expect(readStrokes([null, 3, 'a', [1, 2], { id: 's-2' }]).map((s) => s.id)).toEqual(['s-2']);
  });

  it('decodes three values at a time; a trailing x, y without pressure reads 128', () => {
    const pts = decodePoints([30, 60, 255, 90, 0, 7]);
    expect(pts).toHaveLength(2);
    expect(pts[0]).toEqual({ x: 4, y: 8, p: 1 });
    expect(decodePoints([0, 0, 0, 30, 30])[1].p).toBeCloseTo(128 / 255);
  });

  it('draws an oversized stroke from at most 20,000 evenly chosen points, keeping its ends', () => {
    const n = 1_000_000;
    const flat = new Array<number>(n * 3);
    for (let i = 0; i < n; i++) flat.splice(i * 3, 3, i, 0, 128);
    const pts = decodePoints(flat);
    expect(pts).toHaveLength(MAX_DRAWN_POINTS);
    expect(pts[0].x).toBe(0);
    expect(pts[pts.length - 1].x).toBeCloseTo((n - 1) * INK_UNIT);
  });
});

describe('capture', () => {
  it('simplifies at 0.5 px: near-collinear samples go, a corner stays, up to two samples are kept whole', () => {
    const line = [0, 1, 2, 3, 4].map((x) => ({ x: x * 10, y: x === 2 ? 0.4 : 0 }));
    expect(simplify(line).map((p) => p.x)).toEqual([0, 40]);
    const corner = [{ x: 0, y: 0 }, { x: 10, y: 10 }, { x: 20, y: 0 }];
    expect(simplify(corner)).toHaveLength(3);
    expect(simplify([{ x: 0, y: 0 }, { x: 0.1, y: 0 }])).toHaveLength(2);
  });

  it('quantises to tenths of a point, clamps pressure and drops repeated positions', () => {
    expect(quantise([{ x: 4, y: 8, p: 1.4 }, { x: 4.01, y: 8, p: 0.5 }])).toEqual([30, 60, 255]);
    expect(quantise([{ x: 0, y: 0, p: -1 }, { x: 20, y: 0, p: 0.5 }])).toEqual([0, 0, 0, 150, 0, 128]);
  });

  it.each([
    ['mouse', 0.9, 0.5],
    ['pen', 0, 0.5],
    ['pen', undefined, 0.5],
    ['pen', 0.3, 0.3],
    ['pen', 1.5, 1],
  ])('takes the pressure of a %s sample reporting %s as %s', (type, pressure, want) => {
    expect(samplePressure(type as string, pressure as number | undefined)).toBe(want);
  });
});

describe('hit tests', () => {
  const cache = new StrokeCache();
  // Four points along a line at y = 0: x = 0, 10, 20, 30 px.
  const four = cache.get(stroke([0, 0, 128, u(10), 0, 128, u(20), 0, 128, u(30), 0, 128]));

  it('erases a stroke whose segments come within the radius plus half the width', () => {
    expect(eraserHits(four, { x: 15, y: 9 }, 8)).toBe(true);
    expect(eraserHits(four, { x: 15, y: 11 }, 8)).toBe(false);
    expect(eraserHits(four, { x: 60, y: 0 }, 8)).toBe(false);
  });

  it('lassoes a stroke with 3 of its 4 points inside, not with 2 of 4', () => {
    const around = (x1: number) => [{ x: -5, y: -5 }, { x: x1, y: -5 }, { x: x1, y: 5 }, { x: -5, y: 5 }];
    expect(lassoSelects(four.points, around(25))).toBe(true);
    expect(lassoSelects(four.points, around(15))).toBe(false);
    expect(lassoSelects(four.points, [{ x: -5, y: -5 }, { x: 50, y: 5 }])).toBe(false);
  });

  it('does not band-select a stroke whose box the band only touches, without a point inside', () => {
    const diagonal = cache.get(stroke([0, 0, 128, u(100), u(100), 128]));
    expect(bandSelects(diagonal, { x: 70, y: 0, w: 20, h: 20 })).toBe(false);
    expect(bandSelects(diagonal, { x: 90, y: 90, w: 20, h: 20 })).toBe(true);
  });
});

describe('ink preferences', () => {
  it.each([
    ['missing storage', null, {}],
    ['unreadable JSON', '{oops', {}],
    ['a width stored as text', '{"penWidth":"40"}', {}],
    ['a colour outside the palette', '{"penColor":"red","hlColor":"#000000"}', {}],
    ['a width outside the list', '{"hlWidth":100}', {}],
    ['good values, a lower-case colour', '{"penColor":"#e81123","penWidth":40,"hlColor":"#76FF03","hlWidth":180}', { penColor: '#E81123', penWidth: 40, hlColor: '#76FF03', hlWidth: 180 }],
  ])('%s', (_name, raw, patch) => {
    expect(readInkPrefs(raw)).toEqual({ penColor: '#000000', penWidth: 20, hlColor: '#FFEB3B', hlWidth: 120, ...patch });
  });
});
