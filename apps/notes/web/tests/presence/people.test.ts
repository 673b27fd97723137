import { describe, expect, it } from 'vitest';
import { formatDate } from '../../src/i18n';
import { groupPeople, onlineDevices, peersOnPage, relativeEditTime, type PeopleView } from '../../src/presence';
import type { MemberEntry } from '../../src/sync';

const NOW = 1_800_000_000_000;
const m = (device: string, name: string, role: MemberEntry['role'], me = false): MemberEntry => ({ device, name, role, me });
const peer = (device: string, page: string | null, ago: number) => ({ device, page, cursor: null, at: NOW - ago });

const view: PeopleView = {
  members: [
    m('d1', 'Zoe', 'read'),
    m('d2', 'Ann', 'edit'),
    m('d3', 'Me on the laptop', 'owner', true),
    m('d4', 'Zoe', 'coOwner'),
    m('d5', 'Me on the phone', 'edit', true),
    m('d6', 'Bob', 'edit'),
  ],
  peers: [peer('d1', 'page-1', 1000), peer('d2', 'page-2', 29999), peer('d6', 'page-1', 30000)],
};

describe('people', () => {
  it('counts fresh peers and the own devices as online', () => {
    expect([...onlineDevices(view, NOW)].sort()).toEqual(['d1', 'd2', 'd3', 'd5']);
  });

  it('groups devices into people: the user first, then by role, then by name', () => {
    expect(groupPeople(view, NOW).map((p) => [p.name, p.role, p.devices.map((d) => d.device), p.online, p.me])).toEqual([
      ['Me on the laptop', 'owner', ['d3', 'd5'], true, true],
      ['Zoe', 'coOwner', ['d1', 'd4'], true, false],
      ['Ann', 'edit', ['d2'], true, false],
      ['Bob', 'edit', ['d6'], false, false],
    ]);
  });

  it('lists the fresh peers of a page in the view\'s order', () => {
    expect(peersOnPage(view, 'page-1', NOW).map((p) => p.device)).toEqual(['d1']);
    expect(peersOnPage(view, 'page-2', NOW).map((p) => p.device)).toEqual(['d2']);
    expect(peersOnPage(null, 'page-1', NOW)).toEqual([]);
    expect(peersOnPage(view, null, NOW)).toEqual([]);
  });

  it.each<[number, string]>([
    [-5000, 'just now'],
    [59_499, 'just now'],
    [59_500, '1 min ago'],
    [89_500, '2 min ago'],
    [3_599_000, '60 min ago'],
    [3_600_000, '1 h ago'],
    [86_399_000, '24 h ago'],
  ])('relativeEditTime %i ms ago', (ago, text) => expect(relativeEditTime(NOW, NOW - ago)).toBe(text));

  it('a day or more ago shows the date', () => {
    expect(relativeEditTime(NOW, NOW - 86_400_000)).toBe(formatDate(NOW - 86_400_000));
  });
});
