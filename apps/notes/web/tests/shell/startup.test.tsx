// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startApp, type StartDeps } from '../../src/shell/startup';
import { desktopContext } from '../../src/bridge/shellDesktop';
import { TabLock, type LockChannel } from '../../src/shell/tabLock';
import { built, mavo, notesCore } from '../controller/fixture';
import type { RelaySocket } from '../../src/sync';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function deps(over: Partial<StartDeps> = {}): StartDeps {
  return {
    loadNotesCore: async () => ({ available: false, module: null }),
    initEngine: async () => {},
    isShell: () => false,
    loadDesktop: () => import('../../src/bridge/desktop'),
    indexedDbAvailable: () => false,
    makeLock: () => new TabLock(null),
    doc: document,
    win: window,
    ...over,
  };
}

describe('start-up', () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('without IndexedDB starts on the memory store and holds the lock', async () => {
    let started;
    await act(async () => {
      started = await startApp(deps());
    });
    expect(started!.storeKind).toBe('memory');
    await act(async () => void (await started!.acquired));
    const frame = document.querySelector('[data-testid="app-frame"]')!;
    expect(frame.getAttribute('data-store')).toBe('memory');
    expect(frame.getAttribute('data-lock')).toBe('active');
    expect(document.querySelector('[data-testid="tab-lock"]')).toBeNull();
  });

  it.runIf(built)('with a notes core: the controller is published, started once the lock is held, read-only when it is lost', async () => {
    const module = await notesCore();
    let started: Awaited<ReturnType<typeof startApp>>;
    await act(async () => {
      started = await startApp(deps({ loadNotesCore: async () => ({ available: true, module }) }));
      await started!.acquired;
    });
    const ctl = started!.ctl!;
    expect((window as { __velkoraNotes?: unknown }).__velkoraNotes).toBe(ctl);
    await act(() => ctl.idle());
    expect(ctl.getState()).toMatchObject({ phase: 'ready', readOnly: false });
    expect(ctl.getState().known.map((k) => k.name)).toEqual(['My notebook']);
    await act(() => started!.lock.onLost());
    expect(ctl.getState().readOnly).toBe(true);
  });

  it.runIf(built)('sharing is attached before the start: the relay on the page\'s own host, offline and online from the page', async () => {
    const module = await notesCore();
    const engine = await mavo();
    const urls: string[] = [];
    const sockets: RelaySocket[] = [];
    const openSocket = (url: string): RelaySocket => {
      urls.push(url);
      const s: RelaySocket = { binaryType: '', readyState: 0, onopen: null, onclose: null, onerror: null, onmessage: null, send: () => {}, close: () => {} };
      sockets.push(s);
      return s;
    };
    let started: Awaited<ReturnType<typeof startApp>>;
    await act(async () => {
      started = await startApp(deps({ loadNotesCore: async () => ({ available: true, module }), engineApi: () => engine as never, openSocket }));
      await started!.acquired;
    });
    const ctl = started!.ctl!;
    const sync = started!.sync!;
    await act(() => ctl.idle());
    await act(async () => {
      await ctl.setDisplayName('Ann');
      await ctl.shareNotebook();
    });
    const nb = ctl.getState().notebook!;
    expect(urls).toEqual([`ws://${window.location.host}/api/notes/ws`]);
    expect(ctl.share(nb)).toMatchObject({ localId: nb, phase: 'connecting' });
    await act(async () => void window.dispatchEvent(new Event('offline')));
    expect(ctl.share(nb)).toMatchObject({ phase: 'offline' });
    await act(async () => void window.dispatchEvent(new Event('online')));
    // A new socket; the phase stays "offline" until the relay answers.
    expect(urls).toHaveLength(2);
    const saved = vi.spyOn(sync.engineFor(nb)!, 'persistNow');
    window.dispatchEvent(new Event('pagehide'));
    expect(saved).toHaveBeenCalledTimes(1);
    for (const e of sync.engines.values()) await e.stop();
  });

  it('a failed module leaves root empty, logs and shows the start-up error beside it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const out = await startApp(deps({ loadNotesCore: () => Promise.reject(new Error('no wasm')) }));
    expect(out).toBeUndefined();
    expect(document.getElementById('root')!.childNodes.length).toBe(0);
    expect(error).toHaveBeenCalledWith('Velkora Notes: start-up failed:', expect.any(Error));
    const line = document.querySelector('[data-testid="startup-error"]')!;
    expect(line.textContent).toBe('Velkora Notes could not start: no wasm');
    expect(line.previousElementSibling?.id).toBe('root');
  });

  it('inside the shell resets the notes engine before anything else and uses the shell store', async () => {
    const calls: string[] = [];
    (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__ = {
      invoke: async (c: string) => void calls.push(c),
      listen: async () => () => {},
    };
    try {
      let started;
      await act(async () => {
        started = await startApp(deps({ isShell: () => true }));
      });
      expect(started!.storeKind).toBe('shell');
      expect(calls.slice(0, 2)).toEqual(['notes_reset', 'relay_get']);
    } finally {
      delete (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__;
    }
  });

  it('inside the shell creates the one assistant over the secret store and sends its endpoint to the native side', async () => {
    const calls: [string, unknown][] = [];
    const relay = { url: 'wss://relay.example', allowHttp: false, wsUrl: 'wss://relay.example/ws', webBase: 'https://relay.example', defaultUrl: 'wss://relay.example' };
    const answers: Record<string, unknown> = { relay_get: relay, ai_host_set: false, ai_key_info: { inFile: true }, connector_secret_get: 'sk-stored' };
    (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__ = {
      invoke: async (c: string, args: unknown) => {
        calls.push([c, args]);
        return answers[c] ?? null;
      },
      listen: async () => () => {},
    };
    try {
      await act(async () => {
        await startApp(deps({ isShell: () => true }));
      });
      const assistant = desktopContext()!.ai!;
      expect(assistant.storeKind).toBe('desktop');
      expect(desktopContext()!.relay).toEqual(relay);
      expect(calls).toContainEqual(['ai_host_set', { origin: 'https://api.anthropic.com' }]);
      expect([await assistant.loadKey(), await assistant.keyInFile()]).toEqual(['sk-stored', true]);
      expect(calls).toContainEqual(['connector_secret_get', { id: 'velkora-ai-anthropic' }]);
    } finally {
      delete (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__;
    }
  });

  it.each([
    ['Command notes_reset not found', 'shell'],
    ['i/o error: gone', undefined],
  ])('inside the shell, "notes_reset" refused with %j', async (refusal, kind) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__ = {
      invoke: async () => {
        throw refusal;
      },
      listen: async () => () => {},
    };
    try {
      let started: Awaited<ReturnType<typeof startApp>>;
      await act(async () => {
        started = await startApp(deps({ isShell: () => true }));
      });
      expect(started?.storeKind).toBe(kind);
      expect(document.getElementById('root')!.childNodes.length > 0).toBe(kind !== undefined);
    } finally {
      delete (window as { __VELKORA_SHELL__?: unknown }).__VELKORA_SHELL__;
    }
  });

  it('a blocked tab shows the dialog; "Use here" makes it active', async () => {
    vi.useFakeTimers();
    const channel: LockChannel = {
      onmessage: null,
      postMessage(msg: unknown) {
        const m = msg as { type: string; id: string };
        // another, active tab answering
        if (m.type === 'hello') setTimeout(() => channel.onmessage?.({ data: { type: 'here', id: 'other', to: m.id } }), 1);
        if (m.type === 'takeover') setTimeout(() => channel.onmessage?.({ data: { type: 'released', id: 'other', to: m.id } }), 1);
      },
    };
    let started;
    await act(async () => {
      started = await startApp(deps({ makeLock: () => new TabLock(channel, 'me') }));
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(await started!.acquired).toBe(false);
    const dialog = document.querySelector('[data-testid="tab-lock"]')!;
    expect(dialog.getAttribute('data-state')).toBe('blocked');
    expect(dialog.querySelector('h2')!.textContent).toBe('Notes is open in another tab');
    const button = document.querySelector<HTMLButtonElement>('[data-testid="tab-lock-use-here"]')!;
    expect(document.activeElement).toBe(button);
    await act(async () => {
      button.click();
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(document.querySelector('[data-testid="tab-lock"]')).toBeNull();
    expect(started!.lock.getState()).toBe('active');
    vi.useRealTimers();
  });
});
