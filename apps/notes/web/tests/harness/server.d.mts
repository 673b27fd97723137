export const DIST: string;
export const DIST_E2E: string;
export function policy(extraConnect?: string[]): string;
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Hostile, TestRelay } from '../relay/relay.mjs';
export type Handler = (req: IncomingMessage, res: ServerResponse) => void | Promise<void>;
export function startServer(options?: { roots?: string[]; port?: number; extraConnect?: string[]; handlers?: Record<string, Handler>; hostile?: Hostile | null }): Promise<{ url: string; relay: TestRelay; close(): Promise<void> }>;
