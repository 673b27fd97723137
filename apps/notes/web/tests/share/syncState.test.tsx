// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { LocaleProvider } from '../../src/i18n';
import { SyncStateIndicator, parseJoinLink, syncErrorText } from '../../src/share';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function shown(phase: string, error: string | null = null) {
  const el = document.createElement('div');
  const root = createRoot(el);
  await act(async () => root.render(<LocaleProvider locale="en"><SyncStateIndicator view={{ phase, error }} /></LocaleProvider>));
  const span = el.querySelector('[data-testid="sync-state"]')!;
  const out = [span.getAttribute('data-state'), span.textContent, span.querySelector('[data-dot]')!.getAttribute('data-dot')];
  await act(async () => root.unmount());
  return out;
}

describe('sync state', () => {
  it.each<[string, string | null, string, string]>([
    ['synced', null, 'Synced', 'green'],
    ['syncing', null, 'Syncing…', 'amber'],
    ['connecting', null, 'Syncing…', 'amber'],
    ['offline', null, 'Offline – changes will sync', 'grey'],
    ['waiting', null, 'Waiting to be let in', 'amber'],
    ['removed', 'Removed', 'Removed from this notebook', 'red'],
    ['stopped', null, 'Sharing stopped', 'amber'],
    ['error', 'QuotaExceeded', 'Sync error: the notebook is full on the server', 'red'],
    ['error', 'BadSignature', 'Sync error: BadSignature', 'red'],
    ['error', null, 'Sync error: unknown', 'red'],
    ['later', 'TooLarge', 'Sync error: a change is too large', 'amber'],
  ])('%s (%s)', async (phase, error, text, dot) => {
    expect(await shown(phase, error)).toEqual([phase, text, dot]);
  });

  it('names the error codes', () => {
    expect(['Forbidden', 'Removed', 'NotMember', 'InviteUsed'].map(syncErrorText)).toEqual([
      'you can only read this notebook',
      'you were removed from this notebook',
      'you were removed from this notebook',
      'this invitation was already used',
    ]);
  });

  it.each<[string, string | null]>([
    ['https://relay.example/notes/#i=AbC-_9&n=Ann', '#i=AbC-_9&n=Ann'],
    ['  AbC-_9  ', '#i=AbC-_9'],
    ['https://relay.example/notes/#page=abc', null],
    ['', null],
    ['!!', null],
  ])('parseJoinLink(%j)', (input, hash) => expect(parseJoinLink(input)).toBe(hash));
});
