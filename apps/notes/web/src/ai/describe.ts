import { translate, type Translate } from '../i18n';
import { AiError } from './errors';

export interface ErrorText {
  text: string;
  detail: string | null;
}

/** What the user reads for a failure, and the detail that goes beside it. */
export function describeAiError(err: unknown, t: Translate = translate): ErrorText {
  if (err instanceof AiError) {
    let text = t(`ai.err.${err.kind}`, { seconds: err.retryAfter ?? 0 });
    if (err.kind === 'rateLimit' && err.retryAfter !== null) text += ' ' + t('ai.err.retryIn', { seconds: err.retryAfter });
    if (err.kind === 'badResponse') {
      const noAnswer = / sent no answer$/.exec(err.message);
      if (err.message === 'The provider sent an unreadable stream') text += ' ' + t('ai.err.bad.stream');
      else if (noAnswer) text += ' ' + t('ai.err.bad.noAnswer', { provider: err.message.slice(0, noAnswer.index) });
      return { text, detail: err.message };
    }
    return { text, detail: err.detail };
  }
  const message = err instanceof Error ? err.message : String(err);
  return { text: message, detail: null };
}

export function oneLine(d: ErrorText): string {
  return d.detail ? `${d.text} (${d.detail})` : d.text;
}
