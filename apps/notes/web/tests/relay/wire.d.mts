export const LABEL: { auth: string; stop: string; envelope: string; deviceId: string };
export const KIND: Record<'update' | 'snapshot' | 'blob' | 'presence' | 'memberList' | 'keyWrap' | 'joinRequest', number>;
export const ROLE: Record<'owner' | 'coOwner' | 'edit' | 'read', number>;
export const MSG: Record<string, number>;
export function hex(b: Uint8Array): string;
export function unhex(s: string): Uint8Array;
export class WireError extends Error {}
export interface Signer {
  publicKey: Uint8Array;
  device: string;
  sign(message: Uint8Array): Uint8Array;
}
export interface Envelope {
  notebook: string;
  doc: string;
  epoch: number;
  kind: number;
  author: string;
  covers: number;
  body: Uint8Array;
  signed: Uint8Array;
  signature: Uint8Array;
}
export interface Member {
  device: string;
  ed: Uint8Array;
  x?: Uint8Array;
  role: number;
  name?: Uint8Array;
}
export function deviceIdOf(edKey: Uint8Array): string;
export function edVerify(publicKey: Uint8Array, message: Uint8Array, signature: Uint8Array): boolean;
export function signerOf(keysRecord: Uint8Array): Signer;
export function parseEnvelope(env: Uint8Array): Envelope;
export function buildEnvelope(
  signer: Signer,
  fields: { notebook: string; doc?: string; epoch?: number; kind: number; covers?: number; nonce?: Uint8Array; body: Uint8Array },
): Uint8Array;
export function parseMemberList(body: Uint8Array): { notebook: string; version: number; epoch: number; members: Map<string, { ed: Uint8Array; role: number }> };
export function writeMemberList(list: { notebook: string; version: number; epoch: number; members: Member[] }): Uint8Array;
export const frames: {
  challenge(nonce: Uint8Array): Uint8Array;
  subscribed(nb: string, lists: Uint8Array[], wraps: Uint8Array[], joins: Uint8Array[], docs: [string, number][]): Uint8Array;
  notice(tag: number, nb: string): Uint8Array;
  deliver(seq: number, env: Uint8Array): Uint8Array;
  caughtUp(nb: string, doc: string, last: number): Uint8Array;
  envelope(tag: number, env: Uint8Array): Uint8Array;
  blobMissing(nb: string, doc: string): Uint8Array;
  accepted(tag: number, seq: number): Uint8Array;
  rejected(tag: number, code: string): Uint8Array;
  error(code: string, id?: string): Uint8Array;
};
