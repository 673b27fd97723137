const HOLD_MS = 500;
const SLOP_PX = 10;
const NATIVE_MENU_MS = 1500;
const CLICK_MS = 250;

/** A touch held still for 500 ms opens the context menu, without a click after it. */
export function installLongPress(): () => void {
  let pending: { id: number; x: number; y: number; target: Element; timer: number } | null = null;
  let fired = false;
  let swallowMenuUntil = 0;
  let swallowClick: { until: number; x: number; y: number } | null = null;
  const cancel = () => {
    if (pending) clearTimeout(pending.timer);
    pending = null;
  };
  const down = (e: PointerEvent) => {
    if (pending && e.pointerId !== pending.id) {
      cancel();
      return;
    }
    if (e.pointerType !== 'touch' || !e.isPrimary) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    fired = false;
    const p = { id: e.pointerId, x: e.clientX, y: e.clientY, target, timer: 0 };
    p.timer = window.setTimeout(() => {
      pending = null;
      if (!p.target.isConnected) return;
      fired = true;
      p.target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: p.x, clientY: p.y }));
      swallowMenuUntil = performance.now() + NATIVE_MENU_MS;
    }, HOLD_MS);
    pending = p;
  };
  const move = (e: PointerEvent) => {
    if (pending && e.pointerId === pending.id && Math.hypot(e.clientX - pending.x, e.clientY - pending.y) > SLOP_PX) cancel();
  };
  const up = (e: PointerEvent) => {
    if (pending && e.pointerId === pending.id) cancel();
    if (fired && e.pointerType === 'touch') {
      swallowClick = { until: performance.now() + CLICK_MS, x: e.clientX, y: e.clientY };
      fired = false;
    }
  };
  const menu = (e: MouseEvent) => {
    if (e.isTrusted && performance.now() < swallowMenuUntil) {
      e.preventDefault();
      e.stopImmediatePropagation();
      swallowMenuUntil = 0;
    }
  };
  const mouse = (e: MouseEvent) => {
    const s = swallowClick;
    if (!s || !e.isTrusted) return;
    if (performance.now() > s.until) {
      swallowClick = null;
      return;
    }
    if (Math.hypot(e.clientX - s.x, e.clientY - s.y) <= SLOP_PX) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  };
  const opts = { capture: true };
  const listeners: [string, (e: never) => void][] = [
    ['pointerdown', down],
    ['pointermove', move],
    ['pointerup', up],
    ['pointercancel', cancel],
    ['contextmenu', menu],
    ['mousedown', mouse],
    ['mouseup', mouse],
    ['click', mouse],
  ];
  for (const [type, fn] of listeners) window.addEventListener(type, fn as EventListener, opts);
  return () => {
    cancel();
    for (const [type, fn] of listeners) window.removeEventListener(type, fn as EventListener, opts);
  };
}
