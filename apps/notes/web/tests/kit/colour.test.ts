import { describe, expect, it } from 'vitest';
import { applyTint, parseHex, resolveColour } from '../../src/kit/colour';

describe('applyTint', () => {
  it.each([
    // accent1 at the theme grid's tints: lighter rows, then darker ones.
    ['4472C4', 0, '4472C4'],
    ['4472C4', 0.8, 'DAE3F3'],
    ['4472C4', 0.6, 'B4C7E7'],
    ['4472C4', 0.4, '8FAADC'],
    ['4472C4', -0.25, '2F5597'],
    ['4472C4', -0.5, '203864'],
    ['FFFFFF', -0.5, '808080'],
    ['000000', 0.5, '808080'],
    ['FFFFFF', 0.8, 'FFFFFF'],
    ['#ed7d31', 0, 'ED7D31'],
  ])('%s at %s is %s', (hex, tint, want) => {
    expect(applyTint(hex, tint)).toBe(want);
  });

  it('tint −0.5 halves the lightness', () => {
    // 4472C4 has lightness 0.518; half of it, same hue and saturation.
    const l = (hex: string) => {
      const n = parseInt(hex, 16);
      const c = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((v) => v / 255);
      return (Math.max(...c) + Math.min(...c)) / 2;
    };
    expect(l(applyTint('4472C4', -0.5))).toBeCloseTo(l('4472C4') / 2, 2);
  });
});

describe('resolveColour', () => {
  it.each([
    [{ kind: 'auto' as const }, undefined, null],
    [{ kind: 'rgb' as const, value: 'C00000' }, undefined, '#C00000'],
    [{ kind: 'theme' as const, value: { slot: 'accent1' as const, tint: 0.8 } }, undefined, '#DAE3F3'],
    [{ kind: 'theme' as const, value: { slot: 'accent1' as const, tint: 0 } }, { accent1: '112233' }, '#112233'],
    // A slot the theme lacks falls back to the default theme.
    [{ kind: 'theme' as const, value: { slot: 'dark2' as const, tint: 0 } }, { accent1: '112233' }, '#44546A'],
  ])('%j with %j gives %s', (value, theme, want) => {
    expect(resolveColour(value, theme)).toBe(want);
  });
});

describe('parseHex', () => {
  it.each([
    ['a1b2c3', 'A1B2C3'],
    ['#A1b2C3', 'A1B2C3'],
    [' #ffffff ', 'FFFFFF'],
    ['fffff', null],
    ['#fffffff', null],
    ['ggg000', null],
    ['', null],
  ])('%j → %s', (text, want) => {
    expect(parseHex(text)).toBe(want);
  });
});
