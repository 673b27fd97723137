import { useSyncExternalStore } from 'react';
import { TabLockDialog, type LockController } from './TabLockDialog';
import type { TabLock } from './tabLock';
import { NotesController } from '../controller';
import { AppFrame as NotesFrame } from '../views';
import type { AiAssistant } from '../ai/assistant';

/** The application frame's place: the notebook views render here. */
export function AppFrame({ ctl, lock, storeKind, assistant = null }: { ctl: LockController | null; lock: TabLock; storeKind: string; assistant?: AiAssistant | null }) {
  const state = useSyncExternalStore(
    (l) => lock.subscribe(l),
    () => lock.getState(),
  );
  const dialog = <TabLockDialog ctl={ctl} lock={lock} />;
  return (
    <div className="notes-frame" data-testid="app-frame" data-lock={state} data-store={storeKind}>
      {ctl instanceof NotesController ? <NotesFrame ctl={ctl} lockDialog={dialog} assistant={assistant} /> : dialog}
    </div>
  );
}
