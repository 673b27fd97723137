export const DIST: string;
export const DIST_E2E: string;
export function policy(extraConnect?: string[]): string;
export function startServer(options?: { roots?: string[]; port?: number; extraConnect?: string[] }): Promise<{ url: string; close(): Promise<void> }>;
