// A test-only page: the stores and the persister over the browser's own IndexedDB.
import { decodeEffects, encodeEffects, joinRecords, splitRecords } from '../../src/store/codec';
import { IndexedDbNotesStore } from '../../src/store/indexeddb';
import { MemoryNotesStore } from '../../src/store/memory';
import { Persister } from '../../src/store/persister';

const w = window as unknown as Record<string, unknown>;
w.__store = { IndexedDbNotesStore, MemoryNotesStore, Persister, encodeEffects, decodeEffects, joinRecords, splitRecords };
document.body.dataset.ready = 'true';
