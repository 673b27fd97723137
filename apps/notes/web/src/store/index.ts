export { decodeEffects, encodeEffects, joinRecords, splitRecords, concatBytes, type PersistEffect, type PersistKind } from './codec';
export { Persister, type PersistStatus, type EffectSink } from './persister';
export { MemoryNotesStore } from './memory';
export { IndexedDbNotesStore } from './indexeddb';
export type { NotesStore, StoredDoc, LoadWarning } from './types';
