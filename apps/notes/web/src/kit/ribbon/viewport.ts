import { visualViewportFlag } from '../../shell/flags';

export const VISUAL_VIEWPORT_EVENT = 'velkora:visualviewport';
const KEYBOARD_PX = 80;

/** Keyboard inset and visual viewport as CSS variables on the root while the compact layout lasts. */
export function trackVisualViewport(): () => void {
  const root = document.documentElement;
  const update = () => {
    const layout = window.innerHeight;
    const override = visualViewportFlag();
    const vv = window.visualViewport;
    let top = 0;
    let height = layout;
    if (override) {
      top = override.offsetTop ?? 0;
      height = override.height ?? layout;
    } else if (vv && Math.abs(vv.scale - 1) <= 0.01) {
      top = vv.offsetTop;
      height = vv.height;
    }
    const inset = Math.max(0, Math.round(layout - top - height));
    root.style.setProperty('--vk-vv-top', `${Math.round(top)}px`);
    root.style.setProperty('--vk-vv-height', `${Math.round(height)}px`);
    root.style.setProperty('--vk-kb-inset', `${inset}px`);
    if (inset > KEYBOARD_PX) root.setAttribute('data-keyboard', '');
    else root.removeAttribute('data-keyboard');
  };
  update();
  const vv = window.visualViewport;
  vv?.addEventListener('resize', update);
  vv?.addEventListener('scroll', update);
  window.addEventListener('resize', update);
  window.addEventListener(VISUAL_VIEWPORT_EVENT, update);
  return () => {
    vv?.removeEventListener('resize', update);
    vv?.removeEventListener('scroll', update);
    window.removeEventListener('resize', update);
    window.removeEventListener(VISUAL_VIEWPORT_EVENT, update);
    for (const v of ['--vk-vv-top', '--vk-vv-height', '--vk-kb-inset']) root.style.removeProperty(v);
    root.removeAttribute('data-keyboard');
  };
}
