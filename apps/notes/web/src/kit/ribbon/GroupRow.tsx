import { useLayoutEffect, useRef, useState } from 'react';
import { KitIcon } from '../KitIcon';
import { useOutsidePress } from '../Popover';
import { collapsedSet, fitCount, type RibbonGroup } from './model';

const EDGE = 4;

function outerWidth(el: Element): number {
  const cs = getComputedStyle(el);
  return el.getBoundingClientRect().width + parseFloat(cs.marginLeft || '0') + parseFloat(cs.marginRight || '0');
}

function GroupItems({ group }: { group: RibbonGroup }) {
  return <div className="vk-group-items">{Array.isArray(group.items) ? group.items.filter(Boolean) : group.items}</div>;
}

function ExpandedGroup({ group }: { group: RibbonGroup }) {
  return (
    <div className="vk-group" data-group={group.label}>
      <GroupItems group={group} />
      <div className="vk-group-label">{group.label}</div>
    </div>
  );
}

/** A button inside that opens no menu of its own. */
export function isPlainCommand(target: EventTarget | null, root: Element): boolean {
  const b = target instanceof Element ? target.closest('button') : null;
  return !!b && root.contains(b) && !b.hasAttribute('aria-haspopup') && !b.hasAttribute('data-opens-menu');
}

function CollapsedGroup({ group }: { group: RibbonGroup }) {
  const [open, setOpen] = useState(false);
  const [shift, setShift] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useOutsidePress(open, () => [button.current, panel.current], () => setOpen(false));
  useLayoutEffect(() => {
    const el = panel.current;
    if (!open || !el) return;
    const r = el.getBoundingClientRect();
    const over = r.right - (window.innerWidth - EDGE);
    setShift(over > 0 ? Math.min(over, Math.max(0, r.left - EDGE)) : 0);
  }, [open]);
  return (
    <div className="vk-group vk-group-collapsed" data-group={group.label}>
      <button ref={button} type="button" className="vk-rb vk-group-button" aria-haspopup="true" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="ribbon-collapsed-group">
        <span>{group.label}</span>
        <KitIcon name="chevronDown" size={10} />
      </button>
      {open && (
        <div
          ref={panel}
          className="vk-group-popup"
          style={shift ? { transform: `translateX(${-shift}px)` } : undefined}
          onClick={(e) => {
            if (isPlainCommand(e.target, e.currentTarget)) setOpen(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && !e.defaultPrevented) {
              e.preventDefault();
              e.stopPropagation();
              setOpen(false);
              button.current?.focus();
            }
          }}
        >
          <ExpandedGroup group={group} />
        </div>
      )}
    </div>
  );
}

/** The active tab's groups, collapsing those that do not fit. */
export function GroupRow({ groups, label }: { groups: RibbonGroup[]; label: string }) {
  const row = useRef<HTMLDivElement>(null);
  const n = groups.length;
  const labels = groups.map((g) => g.label).join('\u0000') + `#${n}`;
  const [fit, setFit] = useState(n);
  const measured = useRef<{ labels: string; widths: number[] | null; cap: { cw: number; fit: number } | null }>({ labels, widths: null, cap: null });
  const [tick, setTick] = useState(0);
  if (measured.current.labels !== labels) {
    measured.current = { labels, widths: null, cap: null };
    if (fit !== n) setFit(n);
  }
  const priorities = groups.map((g) => g.collapsePriority ?? 0);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const m = measured.current;
    const kids = [...el.children];
    if (!m.widths && fit === n && kids.length === n) m.widths = kids.map(outerWidth);
    if (!m.widths) return;
    const cw = el.clientWidth;
    if (cw <= 0) return;
    const cs = getComputedStyle(el);
    const available = cw - parseFloat(cs.paddingLeft || '0') - parseFloat(cs.paddingRight || '0');
    let f = fitCount(m.widths, groups.map((g) => g.label), priorities, available);
    if (m.cap && m.cap.cw !== cw) m.cap = null;
    if (m.cap) f = Math.min(f, m.cap.fit);
    if (f === fit && fit > 0) {
      const real = kids.reduce((s, k) => s + outerWidth(k), 0);
      if (real > available + 1) {
        f = fit - 1;
        m.cap = { cw, fit: f };
      }
    }
    if (f !== fit) setFit(f);
  });
  useLayoutEffect(() => {
    const el = row.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let last = el.clientWidth;
    const ro = new ResizeObserver(() => {
      if (el.clientWidth !== last) {
        last = el.clientWidth;
        setTick((t) => t + 1);
      }
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  void tick;
  const collapsed = collapsedSet(priorities, Math.min(fit, n));
  return (
    <div ref={row} role="toolbar" aria-label={label} className="vk-group-row" data-testid="ribbon-groups" data-fit={fit}>
      {groups.map((g, i) => (collapsed.has(i) ? <CollapsedGroup key={g.label + i} group={g} /> : <ExpandedGroup key={g.label + i} group={g} />))}
    </div>
  );
}
