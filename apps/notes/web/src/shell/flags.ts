// Flags a host may define on the global object before the main module runs.
// The program reads them and never writes them.
type Flags = {
  __VELKORA_SHELL__?: unknown;
  __VELKORA_PDF__?: unknown;
  __VELKORA_PLATFORM__?: unknown;
  __VELKORA_TEST_INVOKE__?: unknown;
  __VELKORA_MOBILE__?: unknown;
  __VELKORA_FORCE_COMPACT__?: unknown;
  __VELKORA_VISUAL_VIEWPORT__?: unknown;
};

const g = (): Flags => globalThis as Flags;

export const FRONTEND_VERSION = '3.14159.0';

/** True inside the desktop shell, whose script interface is installed before any page script. */
export function isShell(): boolean {
  return typeof window !== 'undefined' && (window as Flags).__VELKORA_SHELL__ !== undefined && (window as Flags).__VELKORA_SHELL__ !== null;
}

export function pdfFlag(): boolean {
  return g().__VELKORA_PDF__ === true;
}

export function desktopPlatformFlag(): boolean {
  return g().__VELKORA_PLATFORM__ === 'desktop';
}

/** The test harness's command invoker, only when the host says it is a desktop. */
export function testInvoke(): ((command: string, args?: unknown) => Promise<unknown>) | undefined {
  const f = g().__VELKORA_TEST_INVOKE__;
  return desktopPlatformFlag() && typeof f === 'function' ? (f as (c: string, a?: unknown) => Promise<unknown>) : undefined;
}

export function mobileFlag(): 'android' | 'ios' | undefined {
  const m = g().__VELKORA_MOBILE__;
  return m === 'android' || m === 'ios' ? m : undefined;
}

export function forceCompactFlag(): boolean | undefined {
  const f = g().__VELKORA_FORCE_COMPACT__;
  return typeof f === 'boolean' ? f : undefined;
}

export function visualViewportFlag(): { height?: number; offsetTop?: number } | undefined {
  const v = g().__VELKORA_VISUAL_VIEWPORT__;
  if (v === null || typeof v !== 'object') return undefined;
  const { height, offsetTop } = v as { height?: unknown; offsetTop?: unknown };
  if (typeof height !== 'number' && typeof offsetTop !== 'number') return undefined;
  return {
    ...(typeof height === 'number' ? { height } : {}),
    ...(typeof offsetTop === 'number' ? { offsetTop } : {}),
  };
}

/** "3.14159.0" shows as "3.14159"; a leading "v" goes too. */
export function displayVersion(version: string = FRONTEND_VERSION): string {
  let v = version.trim();
  if (v.startsWith('v')) v = v.slice(1);
  const m = /^(\d+\.\d+)\.0$/.exec(v);
  return m ? m[1] : version.trim();
}
