import type { Server } from 'node:http';
import type { RelaySocket } from '../../src/sync';

export const RELAY_PATH: string;
export interface Hostile {
  seed?: number;
  replay?: number;
  reorder?: number;
  flip?: number;
  truncate?: number;
}
export function seeded(seed: number): () => number;
export class TestRelay {
  constructor(options?: { hostile?: Hostile | null });
  hostile: Hostile | null;
  offline: boolean;
  stats: { frames: number; flipped: number; truncated: number; replayed: number; reordered: number };
  attach(server: Server): void;
  dropAll(): void;
  close(): void;
  inject(notebook: string, frame: Uint8Array): void;
  lists(notebook: string): Uint8Array[];
  docs(notebook: string): Map<string, number>;
}
export function startRelay(options?: { port?: number; hostile?: Hostile | null }): Promise<{ relay: TestRelay; port: number; url: string; close(): Promise<void> }>;
export function relaySocket(url: string): RelaySocket;
export function startEcho(): Promise<{ url: string; close(): Promise<void> }>;
