// The File view's notebook-folder entries of the desktop build.
import { desktopContext, ShellDesktop } from '../bridge/shellDesktop';
import type { NotesController } from '../controller';
import { translate } from '../i18n';
import type { DialogSpec } from '../notes';
import { newNotebookPrompt } from './prompts';

export type FolderApi = Pick<ShellDesktop, 'pickLocation' | 'openFolder'>;

let shellApi: FolderApi | null = null;
const defaultApi = (): FolderApi => desktopContext()?.api ?? (shellApi ??= new ShellDesktop());

export interface FolderCommand {
  id: string;
  label: string;
  icon: string;
  onSelect: () => void;
}

type FolderCtl = Pick<NotesController, 'openFolderNotebook' | 'fail' | 'createNotebook'>;

/** New notebook in folder…, Open notebook folder… and Join with link…, in that order. */
export function desktopFolderCommands(ctl: FolderCtl, open: (spec: DialogSpec) => void, api: () => FolderApi = defaultApi): FolderCommand[] {
  const guarded = (fn: () => Promise<void>) => () => void fn().catch((err) => ctl.fail(err));
  return [
    {
      id: 'newInFolder',
      label: translate('notes.desktop.newInFolder'),
      icon: 'new',
      onSelect: guarded(async () => {
        if (await api().pickLocation()) open(newNotebookPrompt(ctl as NotesController));
      }),
    },
    {
      id: 'openFolder',
      label: translate('notes.desktop.openFolder'),
      icon: 'folder',
      onSelect: guarded(async () => {
        const folder = await api().openFolder();
        if (folder) await ctl.openFolderNotebook(folder.id, folder.name);
      }),
    },
    { id: 'joinLink', label: translate('notes.desktop.joinLink'), icon: 'plus', onSelect: () => open({ kind: 'joinLink' }) },
  ];
}
