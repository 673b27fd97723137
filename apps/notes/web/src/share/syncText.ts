import { translate } from '../i18n';
import { parseInviteFragment } from '../sync/manager';

const ERROR_KEYS: Record<string, string> = {
  QuotaExceeded: 'notes.sync.err.quota',
  Forbidden: 'notes.sync.err.readOnly',
  Removed: 'notes.sync.err.removed',
  NotMember: 'notes.sync.err.removed',
  InviteUsed: 'notes.sync.err.inviteUsed',
  TooLarge: 'notes.sync.err.tooLarge',
};

/** The reason shown for a share's error code; an unknown code is shown as it is. */
export function syncErrorText(code: string | null | undefined): string {
  if (!code) return translate('notes.sync.err.unknown');
  const key = ERROR_KEYS[code];
  return key ? translate(key) : code;
}

/** A pasted invite link, or its bare fragment, as the address hash that joins; null when it is none. */
export function parseJoinLink(input: string): string | null {
  const t = input.trim();
  const at = t.indexOf('#');
  const hash = at >= 0 ? t.slice(at) : `#i=${t}`;
  return parseInviteFragment(hash) ? hash : null;
}
