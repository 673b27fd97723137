// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShareDialog, editableRow, needsCoOwnerHint } from '../../src/share';
import type { PersonEntry } from '../../src/presence';
import type { Role } from '../../src/sync/crypto';
import { fakeControl, member, mount, shareView } from './fakeControl';

let done: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const u of done) await u();
  done = [];
  vi.unstubAllGlobals();
});

async function dialog(ctl: ReturnType<typeof fakeControl>) {
  const close = vi.fn();
  const m = await mount(<ShareDialog ctl={ctl} close={close} />);
  done.push(m.unmount);
  return { ...m, close };
}

describe('the share dialog', () => {
  it('asks for a name first, then offers to turn sharing on, then shows the share', async () => {
    const ctl = fakeControl({ profile: null });
    const d = await dialog(ctl);
    expect(d.el.querySelector('h2')!.textContent).toBe('Share “Trip”');
    expect(d.q('share-name')).toBe(document.activeElement);
    await d.type(d.q('share-name'), '   ');
    expect((d.q('share-name-ok') as HTMLButtonElement).disabled).toBe(true);
    await d.type(d.q('share-name'), ' Ann ');
    await act(async () => d.q('share-name-ok')!.closest('form')!.requestSubmit());
    expect(ctl.setDisplayName).toHaveBeenCalledWith(' Ann ');

    ctl.set({ profile: { name: 'Ann' } });
    let settle!: () => void;
    ctl.shareNotebook.mockReturnValueOnce(new Promise<undefined>((r) => (settle = () => r(undefined))));
    await d.click(d.q('share-on'));
    expect(ctl.shareNotebook).toHaveBeenCalledTimes(1);
    expect((d.q('share-on') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => settle());
    expect((d.q('share-on') as HTMLButtonElement).disabled).toBe(false);

    ctl.set({ shares: { nb: shareView({ members: [member('dev-me', 'Ann', 'owner', true)], joins: [{ inviteId: 'i1', device: 'd9', name: '', role: 'edit' }] }) } });
    expect(['share-invites', 'share-joins', 'share-members', 'share-stop'].map((id) => !!d.q(id))).toEqual([true, true, true, true]);
    expect(d.q('share-joins')!.textContent).toContain('Someone (Can edit)');
    await d.click(d.q('share-admit'));
    expect(ctl.admitJoin).toHaveBeenCalledWith('nb', 'i1');
  });

  it.each<[Role, string[]]>([
    ['owner', ['share-invites', 'share-members', 'share-stop']],
    ['coOwner', ['share-invites', 'share-members']],
    ['edit', ['share-members']],
    ['read', ['share-members']],
  ])('for a %s shows %j', async (role, shown) => {
    const ctl = fakeControl({ shares: { nb: shareView({ role, joins: [], members: [member('dev-me', 'Ann', role, true)] }) } });
    const d = await dialog(ctl);
    const all = ['share-invites', 'share-joins', 'share-members', 'share-stop'];
    expect(all.filter((id) => d.q(id))).toEqual(shown);
  });

  it('keeps one link per kind, asks the self link as co-owner, and marks the copied one', async () => {
    const ctl = fakeControl({ shares: { nb: shareView({ members: [member('dev-me', 'Ann', 'owner', true)] }) } });
    const writes: string[] = [];
    let refuse = false;
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => (refuse ? Promise.reject(new Error('no')) : void writes.push(t)) } });
    const d = await dialog(ctl);
    expect(d.q('invite-create-edit')!.textContent).toBe('Create link');
    await d.click(d.q('invite-create-edit'));
    const first = (d.q('invite-link-edit') as HTMLInputElement).value;
    expect(d.q('invite-create-edit')!.textContent).toBe('Create another link');
    await d.click(d.q('invite-create-edit'));
    const second = (d.q('invite-link-edit') as HTMLInputElement).value;
    expect(second).not.toBe(first);
    expect(d.qa('invite-link-edit')).toHaveLength(1);
    await d.click(d.q('invite-create-self'));
    expect(ctl.createInvite.mock.calls.map((c) => c[0])).toEqual(['edit', 'edit', 'coOwner']);
    expect(ctl.createInvite.mock.calls.every((c) => c[1] === 'nb')).toBe(true);
    ctl.createInvite.mockResolvedValueOnce(null);
    await d.click(d.q('invite-create-read'));
    expect(d.q('invite-link-read')).toBeNull();

    await d.click(d.q('invite-copy-edit'));
    expect(writes).toEqual([second]);
    expect([d.q('invite-copy-edit')!.textContent, d.q('invite-copy-self')!.textContent]).toEqual(['Copied', 'Copy']);
    refuse = true;
    await d.click(d.q('invite-copy-self'));
    expect([d.q('invite-copy-edit')!.textContent, d.q('invite-copy-self')!.textContent]).toEqual(['Copy', 'Copy']);
  });

  it('groups members by name, changes and removes every device of a person', async () => {
    const ctl = fakeControl({
      shares: {
        nb: shareView({
          members: [member('dev-me', 'Ann', 'owner', true), member('b1', 'Bob', 'edit'), member('b2', 'Bob', 'read'), member('c1', 'Cy', 'coOwner')],
          peers: [{ device: 'b2', page: null, cursor: null, at: Date.now() }],
        }),
      },
    });
    const d = await dialog(ctl);
    const rows = d.qa('member');
    expect(rows.map((r) => r.dataset.name)).toEqual(['Ann', 'Cy', 'Bob']);
    expect(rows[0].textContent).toContain('Ann (you) 1 device');
    expect(rows[2].textContent).toContain('Bob 2 devices');
    expect(rows[2].querySelector('.notes-avatar')!.getAttribute('title')).toBe('Online now');
    expect(rows[1].querySelector('.notes-avatar')!.getAttribute('title')).toBe('Not online');
    expect(rows[0].querySelector('[data-testid="member-role-label"]')!.textContent).toBe('Owner');
    const select = rows[2].querySelector('select')!;
    expect([...select.options].map((o) => o.value)).toEqual(['coOwner', 'edit', 'read']);
    expect(select.getAttribute('aria-label')).toBe('Role of Bob');
    await act(async () => {
      select.value = 'read';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(ctl.setMemberRole.mock.calls).toEqual([['nb', 'b1', 'read'], ['nb', 'b2', 'read']]);
    await d.click(rows[2].querySelector('[data-testid="member-remove"]') as HTMLElement);
    expect(d.q('member-remove-confirm')!.textContent).toContain('Remove Bob?');
    await d.click(d.q('member-remove-ok'));
    expect(ctl.removeMember.mock.calls).toEqual([['nb', 'b1'], ['nb', 'b2']]);
    expect(d.q('member-remove-confirm')).toBeNull();
    expect(d.q('share-coowner-hint')).toBeNull();
  });

  it('shows names from other devices as text', async () => {
    const evil = '<img src=x onerror="globalThis.pwned=1">';
    const ctl = fakeControl({ shares: { nb: shareView({ members: [member('dev-me', 'Ann', 'owner', true), member('e1', evil, 'edit')], joins: [{ inviteId: 'i1', device: 'e2', name: evil, role: 'read' }] }) } });
    const d = await dialog(ctl);
    expect(d.qa('member')[1].dataset.name).toBe(evil);
    expect(d.qa('member')[1].textContent).toContain(evil);
    expect(d.q('share-joins')!.textContent).toContain(evil);
    expect(d.el.querySelector('img')).toBeNull();
  });

  it('stops sharing only after the confirmation', async () => {
    const ctl = fakeControl({ shares: { nb: shareView({ members: [member('dev-me', 'Ann', 'owner', true)] }) } });
    const d = await dialog(ctl);
    await d.click(d.q('share-stop'));
    expect(d.q('share-stop')).toBeNull();
    await d.click(d.el.querySelector('.notes-share-confirm .vk-button') as HTMLElement);
    expect(d.q('share-stop')).not.toBeNull();
    await d.click(d.q('share-stop'));
    await d.click(d.q('share-stop-confirm'));
    expect(ctl.stopSharing).toHaveBeenCalledTimes(1);
  });
});

describe('member rows', () => {
  const person = (role: Role, me = false): PersonEntry => ({ name: 'P', role, devices: [], me, online: false, color: '#000' });
  it.each<[Role | null, Role, boolean, boolean]>([
    ['owner', 'coOwner', false, true],
    ['owner', 'edit', false, true],
    ['owner', 'owner', false, false],
    ['owner', 'owner', true, false],
    ['coOwner', 'coOwner', false, false],
    ['coOwner', 'edit', false, true],
    ['coOwner', 'read', false, true],
    ['edit', 'read', false, false],
    ['read', 'edit', false, false],
    [null, 'edit', false, false],
  ])('a %s editing a %s (own: %s): %s', (mine, role, me, editable) => expect(editableRow(mine, person(role, me))).toBe(editable));

  it.each<[string, Role, [string, Role][], boolean]>([
    ['only the owner', 'owner', [['Ann', 'owner']], true],
    ['the co-owner is the owner\u2019s other device', 'owner', [['Ann', 'owner'], ['Ann', 'coOwner']], true],
    ['a co-owner of another name', 'owner', [['Ann', 'owner'], ['Bob', 'coOwner']], false],
    ['an editor does not count', 'coOwner', [['Ann', 'coOwner'], ['Bob', 'edit']], true],
    ['no hint for an editor', 'edit', [['Ann', 'owner']], false],
  ])('co-owner hint: %s', (_what, role, members, hint) =>
    expect(needsCoOwnerHint({ role, members: members.map(([n, r], i) => member(`d${i}`, n, r)) })).toBe(hint),
  );
});
