import type { ControllerState, NotesController } from '../controller';
import type { ShareView } from '../sync/manager';

/** What the share views use of the controller; tests hand in a small fake. */
export type ShareControl = Pick<
  NotesController,
  | 'subscribe'
  | 'getState'
  | 'sharingAvailable'
  | 'shareNotebook'
  | 'setDisplayName'
  | 'createInvite'
  | 'admitJoin'
  | 'declineJoin'
  | 'setMemberRole'
  | 'removeMember'
  | 'stopSharing'
  | 'joinFromHash'
  | 'forgetShare'
  | 'dismissShareNotice'
>;

/** The share view of a notebook, as the manager made it. */
export function shareOf(s: ControllerState, notebook: string | null | undefined): ShareView | null {
  return notebook ? ((s.shares[notebook] as ShareView | undefined) ?? null) : null;
}

export function notebookName(s: ControllerState, id: string | null | undefined): string {
  return (id && s.notebooks.find((n) => n.summary.id === id)?.summary.info.name) || '';
}
