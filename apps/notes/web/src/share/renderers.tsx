import type { DialogRenderers } from '../notes/dialogTypes';
import type { ShareControl } from './control';
import { ShareDialog } from './ShareDialog';
import { JoinLinkDialog } from './JoinFlow';

/** The dialog host's "share" and "joinLink" kinds. */
export function shareRenderers(ctl: ShareControl): DialogRenderers {
  return {
    share: (_spec, close) => <ShareDialog ctl={ctl} close={close} />,
    joinLink: (_spec, close) => <JoinLinkDialog close={close} />,
  };
}
