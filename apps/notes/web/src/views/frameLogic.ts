// The frame's small rules: the address route, word counts, the window title.
import type { Node as PMNode } from 'prosemirror-model';

export const TITLE_COMMIT_MS = 600;
export const HISTORY_REFRESH_MS = 100;
export const BACKLINKS_MS = 150;
export const WORDS_MS = 250;
/** Edits that never pause (two people typing) still recount this often. */
export const WORDS_MAX_MS = 1000;
export const TOAST_MS = 8000;
export const FOCUS_RETRY_MS = 50;
export const FOCUS_TRIES = 41;
export const ACCENT = '#7719AA';
export const PAGE_WIDTH = { normal: 760, wide: 1100 } as const;

const PAGE_ROUTE = /^#page=([A-Za-z0-9_-]+)$/;

/** The page document a "#page=" fragment names, or null. */
export function routedPage(hash: string): string | null {
  return PAGE_ROUTE.exec(hash)?.[1] ?? null;
}

const blockWords = new WeakMap<PMNode, number>();

function blockText(node: PMNode): string {
  let out = '';
  node.descendants((child) => {
    if (child.isText) out += child.text;
    else if (child.type.name === 'pageLink') out += String(child.attrs.title ?? '');
    else if (child.isLeaf) out += ' ';
    else if (child.isBlock) out += ' ';
    return child.type.name !== 'pageLink';
  });
  return out;
}

/** Words of the page; each top-level block is counted once per block object. */
export function countWords(doc: PMNode): number {
  let total = 0;
  doc.forEach((block) => {
    let n = blockWords.get(block);
    if (n === undefined) {
      const text = blockText(block).trim();
      n = text ? text.split(/\s+/).length : 0;
      blockWords.set(block, n);
    }
    total += n;
  });
  return total;
}

/**
 * Runs `fn` `wait` ms after the last poke, but no later than `cap` ms after
 * the first poke it has not yet answered.
 */
export function trailingTimer(fn: () => void, wait: number, cap: number): { poke(): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let due = 0;
  const fire = () => {
    timer = null;
    due = 0;
    fn();
  };
  return {
    poke() {
      const now = Date.now();
      if (!due) due = now + cap;
      if (timer) clearTimeout(timer);
      timer = setTimeout(fire, Math.max(0, Math.min(wait, due - now)));
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      due = 0;
    },
  };
}

export function windowTitle(title: string, untitled: string): string {
  return `${title || untitled} – Velkora Notes`;
}

/** Weekday, day, long month and year, two blanks, hour and minute. */
export function createdLabel(ms: number, locale: string): string {
  const d = new Date(ms);
  const day = new Intl.DateTimeFormat(locale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(d);
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(d);
  return `${day}  ${time}`;
}
