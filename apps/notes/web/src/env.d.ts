/// <reference types="vite/client" />
declare module 'virtual:velkora-engine' {
  export const available: boolean;
  export const module: { init?: (options?: unknown) => Promise<void> } | null;
  export const locateFile: ((path: string) => string) | undefined;
}
declare module 'virtual:velkora-notes-core' {
  export const available: boolean;
  export const module: Record<string, unknown> | null;
  export const locateFile: ((path: string) => string) | undefined;
}
declare module 'virtual:velkora-notes-convert' {
  export const available: boolean;
  export const module: Record<string, unknown> | null;
  export const locateFile: ((path: string) => string) | undefined;
}
