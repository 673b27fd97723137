import { describe, expect, it } from 'vitest';
import { collapsedSet, collapsedWidth, collapseOrder, fitCount, prepareTabs, type RibbonTab } from '../../src/kit/ribbon/model';

const tab = (id: string, groups: RibbonTab['groups'], contextual?: RibbonTab['contextual']): RibbonTab => ({ id, label: id, groups, contextual });

describe('tab preparation', () => {
  it('drops hidden groups and empty tabs, and puts contextual tabs after the others', () => {
    const tabs = prepareTabs([
      tab('picture', [{ label: 'Size', items: ['x'] }], { group: 'Picture', color: '#7c3aed' }),
      tab('home', [{ label: 'Clipboard', items: ['a'] }, { label: 'Empty', items: [null, false] }]),
      tab('nothing', [{ label: 'A', items: null }, { label: 'B', items: [] }, { label: 'C' }, { label: 'D', items: false }]),
      tab('insert', [{ label: 'Tables', items: ['t'] }]),
    ]);
    expect(tabs.map((t) => t.id)).toEqual(['home', 'insert', 'picture']);
    expect(tabs[0].groups.map((g) => g.label)).toEqual(['Clipboard']);
  });
});

describe('collapsing', () => {
  it.each([
    ['', 52],
    ['Clipboard', Math.ceil(9 * 6.2) + 22],
    ['A very long group label', Math.ceil(23 * 6.2) + 22],
  ])('a collapsed %j is about %i px', (label, px) => {
    expect(collapsedWidth(label)).toBe(px);
  });

  it('collapses the highest priority first, then the rightmost; priority −1 last', () => {
    expect(collapseOrder([0, 0, 0])).toEqual([2, 1, 0]);
    expect(collapseOrder([0, 2, 0, 1])).toEqual([1, 3, 2, 0]);
    expect(collapseOrder([-1, 0, 0])).toEqual([2, 1, 0]);
    expect(collapseOrder([0, -1, 0])).toEqual([2, 0, 1]);
  });

  const labels = ['Clipboard', 'Font', 'Paragraph', 'Styles'];
  const widths = [120, 200, 180, 150];
  it.each([
    [650, 4],
    [649, 3],
    // Styles (rightmost) collapses first: 120 + 200 + 180 + 60.
    [560, 3],
    [559, 2],
    [0, 0],
  ])('in %i px, %i groups stay expanded', (available, fit) => {
    expect(fitCount(widths, labels, [0, 0, 0, 0], available)).toBe(fit);
  });

  it('the groups left expanded follow the collapse order', () => {
    const priorities = [0, 1, 0, -1];
    expect([...collapsedSet(priorities, 3)]).toEqual([1]);
    expect([...collapsedSet(priorities, 2)].sort()).toEqual([1, 2]);
    expect([...collapsedSet(priorities, 0)].sort()).toEqual([0, 1, 2, 3]);
  });
});
