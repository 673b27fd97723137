import type { ReactNode } from 'react';

export interface RibbonGroup {
  label: string;
  items?: ReactNode[] | ReactNode | null | false;
  collapsePriority?: number;
}

export interface RibbonTab {
  id: string;
  label: string;
  groups: RibbonGroup[];
  contextual?: { group: string; color: string };
  toolbarLabel?: string;
}

function hasItems(items: RibbonGroup['items']): boolean {
  if (items === null || items === undefined || items === false) return false;
  if (Array.isArray(items)) return items.some(Boolean);
  return true;
}

/** Hidden groups and empty tabs go; contextual tabs follow all the others. */
export function prepareTabs(tabs: RibbonTab[]): RibbonTab[] {
  const kept = tabs.map((t) => ({ ...t, groups: t.groups.filter((g) => hasItems(g.items)) })).filter((t) => t.groups.length > 0);
  return [...kept.filter((t) => !t.contextual), ...kept.filter((t) => t.contextual)];
}

/** Runs of consecutive contextual tabs with the same context name. */
export function contextBlocks(tabs: RibbonTab[]): ({ context: null; tab: RibbonTab } | { context: { group: string; color: string }; tabs: RibbonTab[] })[] {
  const out: ({ context: null; tab: RibbonTab } | { context: { group: string; color: string }; tabs: RibbonTab[] })[] = [];
  for (const tab of tabs) {
    const last = out[out.length - 1];
    if (!tab.contextual) out.push({ context: null, tab });
    else if (last && last.context && last.context.group === tab.contextual.group) last.tabs.push(tab);
    else out.push({ context: tab.contextual, tabs: [tab] });
  }
  return out;
}

export function collapsedWidth(label: string): number {
  return Math.max(52, Math.ceil([...label].length * 6.2) + 22);
}

/** Highest priority first; among equals, the rightmost first. */
export function collapseOrder(priorities: number[]): number[] {
  return priorities.map((_, i) => i).sort((a, b) => priorities[b] - priorities[a] || b - a);
}

/** How many groups stay expanded in the available width. */
export function fitCount(widths: number[], labels: string[], priorities: number[], available: number): number {
  const n = widths.length;
  const order = collapseOrder(priorities);
  let sum = widths.reduce((a, b) => a + b, 0);
  for (let l = 0; l <= n; l++) {
    if (sum <= available) return n - l;
    if (l < n) sum += collapsedWidth(labels[order[l]]) - widths[order[l]];
  }
  return 0;
}

/** The groups that collapse when fit groups stay expanded. */
export function collapsedSet(priorities: number[], fit: number): Set<number> {
  return new Set(collapseOrder(priorities).slice(0, Math.max(0, priorities.length - fit)));
}
