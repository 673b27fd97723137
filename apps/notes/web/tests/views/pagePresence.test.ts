import { describe, expect, it } from 'vitest';
import { cursorChanges } from '../../src/views/pagePresence';

const b = (...xs: number[]) => new Uint8Array(xs);
const peer = (device: string, cursor: Uint8Array | null) => ({ device, page: 'p', cursor, at: 0 });

describe('cursor changes between share views', () => {
  it('applies new and changed cursors once, and drops devices that left or lost their cursor', () => {
    const applied = new Map<string, Uint8Array>();
    const steps: [string, ReturnType<typeof peer>[], string[], string[]][] = [
      ['two arrive', [peer('a', b(1)), peer('b', b(2))], ['a', 'b'], []],
      ['the same bytes again', [peer('a', b(1)), peer('b', b(2))], [], []],
      ['a moves', [peer('a', b(1, 1)), peer('b', b(2))], ['a'], []],
      ['b has no cursor now', [peer('a', b(1, 1)), peer('b', null)], [], ['b']],
      ['a leaves, b comes back', [peer('b', b(2))], ['b'], ['a']],
      ['nobody', [], [], ['b']],
    ];
    for (const [what, onPage, apply, drop] of steps) {
      const got = cursorChanges(applied, onPage);
      expect([got.apply.map((x) => x.device), got.drop], what).toEqual([apply, drop]);
    }
    expect(applied.size).toBe(0);
  });
});
