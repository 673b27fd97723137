/** Arrow keys, Home and End inside a grid of [data-gallery-item] buttons; the key is always consumed. */
export function galleryKeyDown(e: React.KeyboardEvent<HTMLElement> | KeyboardEvent, columns: number): void {
  const delta: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns };
  if (!(e.key in delta) && e.key !== 'Home' && e.key !== 'End') return;
  e.preventDefault();
  e.stopPropagation();
  const target = e.target as HTMLElement | null;
  const grid = e.currentTarget as HTMLElement | null;
  if (!target || !grid) return;
  const items = [...grid.querySelectorAll<HTMLElement>('[data-gallery-item]:not([disabled])')];
  const i = items.indexOf(target);
  if (i < 0) return;
  const to = e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : i + delta[e.key];
  if (to >= 0 && to < items.length) items[to].focus();
}
