import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { Plugin } from 'prosemirror-state';
import type { ReplicaSync } from '../editor';
import type { Mavo } from '../editor/mavo';
import { translate } from '../i18n';
import type { NotesController, OpenedPage, PageMirror } from '../controller';
import { PagePresence, peersOnPage } from '../presence';
import { peerColor, type ShareView } from '../sync/manager';
import type { PeerPresence } from '../sync/engine';
import { useController } from './useController';

/**
 * The page's presence tracker: the local caret goes out through the
 * controller, the carets of peers on this page come in from the share view.
 */
export function usePagePresence(ctl: NotesController, mirror: PageMirror, opened: OpenedPage): { plugin: (sync: ReplicaSync) => Plugin } {
  // Made on first use and again after a teardown (a remount reuses the hook).
  const holder = useRef<{ presence: PagePresence; applied: Map<string, Uint8Array> } | null>(null);
  const get = useCallback(() => {
    holder.current ??= { presence: new PagePresence(mirror as unknown as { doc: Mavo.MavoDoc }, (bytes) => ctl.setPresence(bytes)), applied: new Map() };
    return holder.current;
  }, [ctl, mirror]);
  useEffect(() => {
    get();
    return () => {
      holder.current?.presence.dispose();
      holder.current = null;
    };
  }, [get]);
  const s = useController(ctl);
  const view = s.shares[opened.notebookId] as ShareView | undefined;

  useEffect(() => {
    ctl.setPresence(get().presence.local());
  }, [ctl, get, opened.docId, view?.phase]);

  const peers = view?.peers;
  useEffect(() => {
    const { presence, applied } = get();
    const { apply, drop } = cursorChanges(applied, peersOnPage(view, opened.docId));
    for (const p of apply) presence.apply(p.cursor, p.device);
    for (const device of drop) presence.drop(device);
    // The share view is replaced on every change; its peers are what matters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [get, peers, opened.docId]);

  return useMemo(
    () => ({
      plugin: (sync: ReplicaSync) => {
        const { presence } = get();
        const st = ctl.getState();
        const user = { name: st.profile?.name || translate('notes.share.you'), color: peerColor(st.device ?? '') };
        return presence.plugin(user, (peer) => {
          const device = presence.deviceOf.get(peer);
          return device ? { name: ctl.nameOf(device) ?? '…', color: peerColor(device) } : null;
        })(sync);
      },
    }),
    [ctl, get],
  );
}

/**
 * What changed since the last share view: cursors of peers on the page that
 * differ from the ones applied, and devices applied before that left it.
 * Updates `applied` to match.
 */
export function cursorChanges(applied: Map<string, Uint8Array>, onPage: PeerPresence[]): { apply: { device: string; cursor: Uint8Array }[]; drop: string[] } {
  const apply: { device: string; cursor: Uint8Array }[] = [];
  const here = new Set<string>();
  for (const p of onPage) {
    if (!p.cursor) continue;
    here.add(p.device);
    const last = applied.get(p.device);
    if (last && sameBytes(last, p.cursor)) continue;
    applied.set(p.device, p.cursor);
    apply.push({ device: p.device, cursor: p.cursor });
  }
  const drop = [...applied.keys()].filter((d) => !here.has(d));
  for (const d of drop) applied.delete(d);
  return { apply, drop };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
