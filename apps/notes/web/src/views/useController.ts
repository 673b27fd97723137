import { useSyncExternalStore } from 'react';
import type { ControllerState, NotesController } from '../controller';

/** The controller's state, re-rendering on every change. */
export function useController(ctl: NotesController): ControllerState {
  return useSyncExternalStore(ctl.subscribe, ctl.getState);
}
