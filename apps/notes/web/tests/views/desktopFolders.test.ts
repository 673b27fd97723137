import { describe, expect, it, vi } from 'vitest';
import { desktopFolderCommands, type FolderApi } from '../../src/views/desktopFolders';
import type { DialogSpec } from '../../src/notes';

function rig(api: Partial<FolderApi>) {
  const ctl = { openFolderNotebook: vi.fn(async () => {}), fail: vi.fn(), createNotebook: vi.fn(async () => {}) };
  const open = vi.fn<(spec: DialogSpec) => void>();
  const commands = desktopFolderCommands(ctl as never, open, () => api as FolderApi);
  const run = async (id: string) => {
    commands.find((c) => c.id === id)!.onSelect();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { ctl, open, commands, run };
}

describe('the desktop folder entries', () => {
  it('come in order: new in folder, open folder, join with link', () => {
    expect(rig({}).commands.map((c) => c.id)).toEqual(['newInFolder', 'openFolder', 'joinLink']);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])('asks for the notebook name only once a folder was chosen (chosen: %s)', async (chosen, prompts) => {
    const r = rig({ pickLocation: async () => chosen });
    await r.run('newInFolder');
    expect(r.open).toHaveBeenCalledTimes(prompts);
    if (prompts) expect(r.open.mock.calls[0][0]).toMatchObject({ kind: 'prompt' });
  });

  it('opens a chosen notebook folder, does nothing on cancel, reports a failure', async () => {
    const r = rig({ openFolder: async () => ({ id: 'nb-1', name: 'Trips', path: '/home/u/Trips' }) });
    await r.run('openFolder');
    expect(r.ctl.openFolderNotebook).toHaveBeenCalledWith('nb-1', 'Trips');
    const none = rig({ openFolder: async () => null });
    await none.run('openFolder');
    expect(none.ctl.openFolderNotebook).not.toHaveBeenCalled();
    const broken = rig({ openFolder: async () => Promise.reject(new Error('no such folder')) });
    await broken.run('openFolder');
    expect(broken.ctl.fail).toHaveBeenCalledWith(expect.objectContaining({ message: 'no such folder' }));
  });
});
