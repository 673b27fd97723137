import { useEffect, useRef } from 'react';
import { normalizeShortcut, shortcutOfEvent } from './shortcuts';

export interface ShortcutEntry {
  run: (e: KeyboardEvent) => boolean | void;
  inField?: boolean;
  when?: (e: KeyboardEvent) => boolean;
  label?: string;
  group?: string;
}

export type ShortcutTable = Record<string, ShortcutEntry>;

const FIELD = "input, textarea, select, [contenteditable=true], [contenteditable=''], [role=menu], [role=dialog], nav";

function inField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(FIELD) !== null;
}

/** Runs the first entry that takes the event; true when one did (its default is then prevented). */
export function dispatchShortcut(table: ShortcutTable, e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.isComposing || e.keyCode === 229) return false;
  const combo = shortcutOfEvent(e);
  const field = inField(e.target);
  for (const [text, entry] of Object.entries(table)) {
    if (normalizeShortcut(text) !== combo) continue;
    if (field && !entry.inField) continue;
    if (entry.when && !entry.when(e)) continue;
    if (entry.run(e) === false) continue;
    e.preventDefault();
    return true;
  }
  return false;
}

export function useShortcuts(table: ShortcutTable, { enabled = true }: { enabled?: boolean } = {}): void {
  const ref = useRef(table);
  ref.current = table;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => void dispatchShortcut(ref.current, e);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);
}
