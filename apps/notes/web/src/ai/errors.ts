/** The assistant's one error class: a kind the user can act on, the status and the provider's own text. */
export class AiError extends Error {
  override readonly name = 'AiError';
  constructor(
    readonly kind: string,
    message: string,
    readonly status: number | null = null,
    readonly retryAfter: number | null = null,
    readonly detail: string | null = null,
  ) {
    super(message);
  }
}

export const aborted = () => new AiError('aborted', 'Stopped');
export const unreadable = () => new AiError('badResponse', 'The provider sent an unreadable stream');
export const endedEarly = () => new AiError('network', 'The answer ended early (connection closed)');

export function isAbort(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as { name?: string }).name === 'AbortError';
}
