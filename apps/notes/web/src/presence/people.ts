import { formatDate, localeTag, translate } from '../i18n';
import type { MemberEntry, Role } from '../sync/crypto';
import type { PeerPresence } from '../sync/engine';
import { peerColor } from '../sync/manager';

/** A peer is present while its last presence message is younger than this. */
export const PRESENCE_FRESH_MS = 30000;

/** What the people views read of a share view. */
export interface PeopleView {
  members: MemberEntry[];
  peers: PeerPresence[];
}

export interface PersonEntry {
  name: string;
  role: Role;
  devices: MemberEntry[];
  me: boolean;
  online: boolean;
  color: string;
}

const RANK: Record<Role, number> = { owner: 0, coOwner: 1, edit: 2, read: 3 };

export function onlineDevices(view: PeopleView, now: number): Set<string> {
  const out = new Set<string>();
  for (const p of view.peers) if (now - p.at < PRESENCE_FRESH_MS) out.add(p.device);
  for (const m of view.members) if (m.me) out.add(m.device);
  return out;
}

/** One entry per person: devices of the same name are one person, the user's own first. */
export function groupPeople(view: PeopleView, now: number = Date.now()): PersonEntry[] {
  const online = onlineDevices(view, now);
  const people = new Map<string, PersonEntry>();
  // A key no name can be: the user's own devices are one person whatever their names.
  const ME = '\u0000me';
  for (const m of view.members) {
    const key = m.me ? ME : `n:${m.name}`;
    let p = people.get(key);
    if (!p) {
      p = { name: m.name, role: m.role, devices: [], me: false, online: false, color: peerColor(m.device) };
      people.set(key, p);
    }
    p.devices.push(m);
    if (RANK[m.role] < RANK[p.role]) p.role = m.role;
    if (online.has(m.device)) p.online = true;
    if (m.me) p.me = true;
  }
  const collator = new Intl.Collator(localeTag());
  return [...people.values()].sort(
    (a, b) => Number(b.me) - Number(a.me) || RANK[a.role] - RANK[b.role] || collator.compare(a.name, b.name),
  );
}

export function peersOnPage(view: PeopleView | null | undefined, pageDoc: string | null | undefined, now: number = Date.now()): PeerPresence[] {
  if (!view || !pageDoc) return [];
  return view.peers.filter((p) => p.page === pageDoc && now - p.at < PRESENCE_FRESH_MS);
}

/** "just now", "5 min ago", "3 h ago", else the date. */
export function relativeEditTime(now: number, at: number): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 60) return translate('notes.lastEdit.justNow');
  if (s < 3600) return translate('notes.lastEdit.minutes', { count: Math.round(s / 60) });
  if (s < 86400) return translate('notes.lastEdit.hours', { count: Math.round(s / 3600) });
  return formatDate(at);
}
