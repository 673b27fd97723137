import { describe, expect, it } from 'vitest';
import { formatNumber, localeTag, shortTimestamp } from '../../src/i18n/page';

describe('formatting in a language', () => {
  it('uses the language\'s tag', () => {
    expect(localeTag('de')).toBe('de-DE');
    expect(localeTag('xx')).toBe('en-US');
    expect(formatNumber(1234.5, {}, 'de')).toBe('1.234,5');
    expect(formatNumber(1234.5, {}, 'en')).toBe('1,234.5');
  });
  it('shortTimestamp: the time today, the day and month before the time otherwise', () => {
    const now = new Date(2026, 2, 3, 18, 0);
    expect(shortTimestamp(new Date(2026, 2, 3, 14, 5), now, 'de')).toBe('14:05');
    expect(shortTimestamp(new Date(2026, 2, 2, 14, 5), now, 'de')).toBe('2. März 14:05');
  });
});
