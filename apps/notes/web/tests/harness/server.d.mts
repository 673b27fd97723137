export const DIST: string;
export const DIST_E2E: string;
export function policy(extraConnect?: string[]): string;
import type { IncomingMessage, ServerResponse } from 'node:http';
export type Handler = (req: IncomingMessage, res: ServerResponse) => void | Promise<void>;
export function startServer(options?: { roots?: string[]; port?: number; extraConnect?: string[]; handlers?: Record<string, Handler> }): Promise<{ url: string; close(): Promise<void> }>;
