import type { VersionCodec } from './engine';

type Vector = { encode(): Uint8Array; toJSON(): Map<string, number> };

/** The parts of the engine's script API that the sync engine's versions need. */
export interface EngineVersionApi {
  VersionVector: { new (entries: Map<string, number>): Vector; decode(bytes: Uint8Array): Vector };
  decodeImportBlobMeta(bytes: Uint8Array, checkChecksum?: boolean): { partialEndVersionVector: Vector };
}

/** Version vectors in the engine's own byte forms. */
export function engineVersions(api: EngineVersionApi): VersionCodec {
  return {
    decode: (bytes) => api.VersionVector.decode(bytes).toJSON(),
    encode: (vector) => new api.VersionVector(vector).encode(),
    endOf: (update) => api.decodeImportBlobMeta(update, false).partialEndVersionVector.toJSON(),
  };
}
