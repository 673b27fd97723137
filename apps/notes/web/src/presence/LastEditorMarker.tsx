import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { Mavo } from '../editor/mavo';
import { useT } from '../i18n';
import { peerColor } from '../sync/manager';
import { lastEditorOf } from './lastEditor';
import { relativeEditTime } from './people';
import './presence.css';

/** At most one history query per this interval while looking up devices. */
export const DEVICE_LOOKUP_MS = 2000;

export interface LastEditorHost {
  nameOf(device: string | null | undefined): string | null;
  history(docId: string): Promise<unknown[]>;
  getState(): { device: string | null };
}

interface Shown {
  top: number;
  height: number;
  name: string;
  color: string;
  at: number;
}

/** Beside the block under the pointer: who edited it last, and when. */
export function LastEditorMarker({ ctl, editor, mirror, docId }: { ctl: LastEditorHost; editor: { view: { dom: HTMLElement } }; mirror: { doc: Mavo.MavoDoc }; docId: string }) {
  const t = useT();
  const [shown, setShown] = useState<Shown | null>(null);
  const [tip, setTip] = useState(false);
  const marker = useRef<HTMLDivElement>(null);
  const dom = editor.view.dom;
  const container = dom.parentElement ?? dom;

  useEffect(() => {
    const cache = new Map<string, string>();
    let lastQuery = -Infinity;
    let block: Element | null = null;
    const deviceOf = async (peer: string): Promise<string | undefined> => {
      if (!cache.has(peer) && Date.now() - lastQuery > DEVICE_LOOKUP_MS) {
        lastQuery = Date.now();
        try {
          for (const e of (await ctl.history(docId)) as { peer?: unknown; deviceId?: unknown }[]) {
            if (e.peer !== undefined && typeof e.deviceId === 'string' && e.deviceId) cache.set(String(e.peer), e.deviceId);
          }
        } catch {
          // the name stays "Someone"
        }
      }
      return cache.get(peer);
    };
    const onMove = (ev: MouseEvent) => {
      const target = ev.target as Node | null;
      if (!target || marker.current?.contains(target)) return;
      let el: Element | null = target instanceof Element ? target : target.parentElement;
      while (el && el.parentElement !== dom) el = el.parentElement;
      if (!el || el === block) return;
      const here = el;
      block = here;
      setTip(false);
      const index = Array.prototype.indexOf.call(dom.children, here);
      const found = index >= 0 ? lastEditorOf(mirror.doc, index) : null;
      if (!found) {
        setShown(null);
        return;
      }
      void deviceOf(found.peer).then((device) => {
        if (block !== here) return;
        const own = found.peer === mirror.doc.peerIdStr;
        const me = ctl.getState().device;
        const name = own ? t('notes.share.you') : ctl.nameOf(device) || t('notes.share.someone');
        const color = peerColor(own ? (me ?? found.peer) : (device ?? found.peer));
        const box = container.getBoundingClientRect();
        const r = here.getBoundingClientRect();
        setShown({ top: r.top - box.top + container.scrollTop, height: r.height, name, color, at: found.at });
      });
    };
    const onLeave = () => {
      block = null;
      setShown(null);
      setTip(false);
    };
    container.addEventListener('mousemove', onMove);
    container.addEventListener('mouseleave', onLeave);
    return () => {
      container.removeEventListener('mousemove', onMove);
      container.removeEventListener('mouseleave', onLeave);
    };
  }, [ctl, container, dom, mirror, docId, t]);

  if (!shown) return null;
  const text = t('notes.lastEdit.by', { name: shown.name, when: relativeEditTime(Date.now(), shown.at) });
  const left = dom.offsetLeft - 20;
  return createPortal(
    <div
      ref={marker}
      className="notes-last-editor"
      data-testid="last-editor"
      aria-label={text}
      title={text}
      style={{ top: shown.top, height: shown.height, left }}
      onMouseEnter={() => setTip(true)}
      onMouseLeave={() => setTip(false)}
    >
      <span className="notes-last-editor-bar" style={{ background: shown.color }} />
      {tip && (
        <span className="notes-last-editor-tip" data-testid="last-editor-tip">
          {text}
        </span>
      )}
    </div>,
    container,
  );
}
