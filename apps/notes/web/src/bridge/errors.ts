/** A failure of the notes core or of a desktop command, with the core's code. */
export class CoreError extends Error {
  override readonly name = 'CoreError';
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

export type Envelope<T = unknown> = { ok: T } | { err: { code: string; message: string } };

export function unwrapReply<T = unknown>(envelope: unknown): T {
  if (envelope !== null && typeof envelope === 'object' && 'err' in envelope) {
    const err = (envelope as { err: unknown }).err as { code?: unknown; message?: unknown } | null;
    throw new CoreError(String(err?.code ?? 'error'), String(err?.message ?? ''));
  }
  return (envelope as { ok: T }).ok;
}

/** Throws the CoreError a failure stands for: an envelope text keeps its code, other texts get "error". */
export function toCoreError(failure: unknown): never {
  if (typeof failure !== 'string') throw failure;
  let parsed: unknown;
  try {
    parsed = JSON.parse(failure);
  } catch {
    throw new CoreError('error', failure);
  }
  if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) && 'err' in parsed) unwrapReply(parsed);
  throw new CoreError('error', failure);
}
