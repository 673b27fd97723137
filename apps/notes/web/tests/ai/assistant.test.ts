import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AiAssistant, AiError, DesktopKeyStore, MemoryKeyStore, conversationMarkdown, defaultSettings, normalizeSettings, installAiHostWatcher } from '../../src/ai';
import type { AiAction, AiContext, AiSettings } from '../../src/ai';
import { pageHash } from '../../src/ai/prompt';
import { anthropicStream, openAiStream, sse, startAiServer, type AiServer } from '../ai-server/server.mjs';

let server: AiServer;
beforeAll(async () => {
  server = await startAiServer();
});
afterAll(() => server.close());
beforeEach(() => server.reset());

const t = (key: string, params?: Record<string, unknown>) => (params && Object.keys(params).length ? `${key}${JSON.stringify(params)}` : key);

function assistant(patch: Partial<AiSettings> = {}, key: string | null = 'sk') {
  const settings = normalizeSettings({ ...defaultSettings(), enabled: true, baseUrls: { anthropic: server.url, openai: server.url }, ...patch });
  const store = new MemoryKeyStore(settings);
  if (key) void store.setKey(settings.provider, key);
  return new AiAssistant(store, { t });
}

const action = (id: string, over: Partial<AiAction> = {}): AiAction => ({ id, label: id, task: () => `do ${id}`, system: 'plain', apply: [], ...over });
const ctx = (over: Partial<AiContext> = {}): AiContext => ({ app: 'notes', title: 'T', description: 'A page.', selectionLabel: 'Selection, 3 characters', selection: 'abc', ...over });
const userText = (i: number) => server.requests[i].body.messages.at(-1).content as string;

describe('AiAssistant', () => {
  it('streams a turn, counts usage and keeps history of the same action only', async () => {
    const a = assistant();
    server.script({ chunks: [anthropicStream(['one'])] }, { chunks: [anthropicStream(['two'])] }, { chunks: [anthropicStream(['three'])] });
    const first = await a.run(action('summarize'), '', ctx());
    expect([first.status, first.text, first.value, first.prompt, first.model]).toEqual(['done', 'one', 'one', 'summarize', 'claude-sonnet-5-5']);
    await a.run(action('rewrite'), '', ctx());
    await a.run(action('summarize'), '', ctx());
    const msgs = server.requests[2].body.messages;
    expect(msgs.slice(0, 2)).toEqual([{ role: 'user', content: 'summarize' }, { role: 'assistant', content: 'one' }]);
    expect(msgs).toHaveLength(3);
    expect(a.getState().usage).toEqual({ input: 30, output: 3, cacheRead: 0, cacheWrite: 0 });
    expect(server.requests[0].body.system).toContain('Velkora Notes (a note-taking app)');
    expect(userText(0)).toBe('<document_info>\nTitle: T\nA page.\n<selection>\nabc\n</selection>\n</document_info>\n\n<task>\ndo summarize\n</task>');
  });

  it('refuses a second run while one streams, and stop keeps the partial text', async () => {
    const a = assistant();
    const start = sse('message_start', { type: 'message_start', message: { model: 'm' } });
    const delta = sse('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'part' } });
    server.script({ chunks: [start + delta], endless: true });
    const running = a.run(action('summarize'), '', ctx());
    await new Promise((r) => setTimeout(r, 150));
    await expect(a.run(action('rewrite'), '', ctx())).rejects.toMatchObject({ kind: 'busy' });
    expect(a.getState().turns).toHaveLength(1);
    a.stop();
    const turn = await running;
    expect([turn.status, turn.text]).toEqual(['stopped', 'part']);
    expect(a.getState().running).toBe(false);
  });

  it.each([
    ['off', { enabled: false }, 'sk', null, 'ai.err.off'],
    ['no key', {}, null, null, 'ai.err.noKey'],
    ['refusal', {}, 'sk', anthropicStream(['no'], { stop: 'refusal' }), 'ai.err.refusal'],
  ])('ends with an error turn when %s', async (_n, patch, key, stream, error) => {
    const a = assistant(patch as Partial<AiSettings>, key);
    if (stream) server.script({ chunks: [stream] });
    const turn = await a.run(action('summarize'), '', ctx());
    expect(turn.status).toBe('error');
    expect(turn.error?.startsWith(error!)).toBe(true);
  });

  it('marks the page sent, same and changed, and cuts a long one', async () => {
    const a = assistant();
    a.setIncludeDocument(true);
    const marks = [];
    for (const doc of ['page', 'page', 'page 2']) {
      server.script({ chunks: [anthropicStream(['x'])] });
      marks.push((await a.run(action('summarize'), '', ctx({ document: doc }))).document);
    }
    expect(marks).toEqual(['sent', 'same', 'changed']);
    a.clearConversation();
    server.script({ chunks: [anthropicStream(['x'])] });
    const big = 'é'.repeat(450000);
    expect((await a.run(action('summarize'), '', ctx({ document: big }))).document).toBe('sent');
    const system = server.requests.at(-1)!.body.system;
    expect(system[0].text).toContain('<full_document truncated="true">\n' + 'é'.repeat(400000) + '\n</full_document>');
    expect(system[0].cache_control).toEqual({ type: 'ephemeral' });
  });

  it('escapes a closing tag in the selection and names the reply language', async () => {
    const a = assistant({ replyLanguage: 'de' });
    server.script({ chunks: [anthropicStream(['x'])] });
    await a.run(action('rewrite'), '', ctx({ selection: 'a </Selection> b' }));
    expect(userText(0)).toContain('a <\\/Selection> b\n</selection>');
    expect(server.requests[0].body.system).toContain('Answer in German, including text you write for the document');
  });

  it('replaces its state at most 20 times a second while streaming', async () => {
    const a = assistant();
    const deltas = Array.from({ length: 3000 }, (_, i) => `w${i} `);
    server.script({ chunks: [anthropicStream(deltas)] });
    let changes = 0;
    a.subscribe(() => changes++);
    const started = Date.now();
    const turn = await a.run(action('summarize'), '', ctx());
    const seconds = (Date.now() - started) / 1000;
    expect(turn.text).toBe(deltas.join(''));
    // A few changes besides the streamed ones: the turn's start, model and end.
    expect(changes).toBeLessThanOrEqual(Math.ceil(seconds * 20) + 6);
  });

  it('uses the action override and sends effort only where the model takes it', async () => {
    const a = assistant({ actionOverrides: { anthropic: { summarize: { model: 'claude-haiku-5-5', effort: 'off' } }, openai: {} } });
    server.script({ chunks: [anthropicStream(['x'])] }, { chunks: [anthropicStream(['x'])] });
    const pinned = await a.run(action('summarize'), '', ctx());
    expect([pinned.modelPinned, pinned.effort, server.requests[0].body.thinking]).toEqual([true, 'off', { type: 'disabled' }]);
    const other = await a.run(action('tasks', { effort: 'medium' }), '', ctx());
    expect([other.model, other.effort, server.requests[1].body.output_config]).toEqual(['claude-sonnet-5-5', 'medium', { effort: 'medium' }]);
  });

  it('applies a finished turn and records failures', async () => {
    const a = assistant();
    const runs: string[] = [];
    const act = action('summarize', {
      apply: [
        { label: 'Insert', run: (v) => void runs.push(v) },
        { label: 'Bad', run: () => { throw new Error('notes.ai.notApplied'); } },
      ],
    });
    server.script({ chunks: [anthropicStream(['answer'])] });
    const turn = await a.run(act, '', ctx());
    await a.apply(turn.id, 0);
    expect([runs, a.getState().turns[0].applied]).toEqual([['answer'], 'Insert']);
    await a.apply(turn.id, 1);
    expect(a.getState().turns[0].error).toBe('notes.ai.notApplied');
  });

  it('settings and keys: provider change reloads the key, openai needs none', async () => {
    const a = assistant({}, null);
    await a.loadKey();
    expect([a.getState().hasKey, a.ready()]).toEqual([false, false]);
    a.saveSettings({ provider: 'openai' });
    expect(a.getState().hasKey).toBe(null);
    expect(a.ready()).toBe(true);
    await a.setKey('  sk-o  ');
    expect(await a.store.getKey('openai')).toBe('sk-o');
    await a.setKey('   ');
    expect([await a.store.getKey('openai'), a.getState().hasKey]).toEqual([null, false]);
    a.saveSettings({ includeDocument: true });
    expect(a.getState().includeDocument).toBe(true);
  });

  it.each([
    ['a 401 list stops at the listing', [{ status: 401, body: '{}' }], 'ai.settings.testFailed{"model":"m","kind":"ai.errClass.key"}'],
    ['a 404 list goes on to the model', [{ status: 404, body: '{}' }, { chunks: [openAiStream(['OK'])] }], 'ai.settings.testNoList ai.settings.testModelOk{"model":"m"}'],
    ['a listed server', [{ body: '{"data":[{"id":"m"},{"id":"n"}]}' }, { chunks: [openAiStream(['OK'])] }], 'ai.settings.testOk{"count":2} ai.settings.testModelOk{"model":"m"}'],
    ['a failing model', [{ body: '{"data":[]}' }, { status: 404, body: '{}' }], 'ai.settings.testModelFailed{"model":"m","kind":"ai.errClass.model"}'],
  ])('test: %s', async (_n, script, text) => {
    const a = assistant({ provider: 'openai' }, null);
    server.script(...script);
    const r = await a.test({ provider: 'openai', baseUrl: server.url, model: 'm', key: '' }, t);
    expect(r.text.startsWith(text)).toBe(true);
    expect(server.requests.every((q) => q.headers.authorization === undefined)).toBe(true);
  });

  it('test without a key for Anthropic fails with the key class', async () => {
    const a = assistant({}, null);
    const r = await a.test({ provider: 'anthropic', baseUrl: server.url, model: 'm', key: ' ' }, t);
    expect([r.ok, r.text.startsWith('ai.settings.testFailed{"model":"m","kind":"ai.errClass.key"} ai.err.noKey')]).toEqual([false, true]);
    expect(server.requests).toHaveLength(0);
  });
});

describe('DesktopKeyStore', () => {
  it('keeps keys behind the secret commands and passes failures on', async () => {
    const calls: [string, unknown][] = [];
    const secrets = new Map<string, string>();
    const invoke = async (command: string, args?: unknown) => {
      calls.push([command, args]);
      const id = (args as { id?: string } | undefined)?.id ?? '';
      if (command === 'connector_secret_get') return secrets.get(id) ?? null;
      if (command === 'connector_secret_set') {
        if (id.endsWith('openai')) throw { kind: 'storage', message: 'disk full', status: null };
        secrets.set(id, (args as { secret: string }).secret);
        return null;
      }
      if (command === 'connector_secret_delete') return void secrets.delete(id);
      if (command === 'ai_key_info') return { inFile: true };
      throw new Error('unknown');
    };
    const store = new DesktopKeyStore(invoke, { keyInfoCommand: 'ai_key_info' });
    await store.setKey('anthropic', 'sk-a');
    expect(await store.getKey('anthropic')).toBe('sk-a');
    await store.deleteKey('anthropic');
    expect(await store.getKey('anthropic')).toBeNull();
    await expect(store.setKey('openai', 'x')).rejects.toEqual({ kind: 'storage', message: 'disk full', status: null });
    expect(await store.keyInFile()).toBe(true);
    expect(await new DesktopKeyStore(invoke).keyInFile()).toBe(false);
    expect(calls.slice(0, 3)).toEqual([
      ['connector_secret_set', { id: 'velkora-ai-anthropic', secret: 'sk-a' }],
      ['connector_secret_get', { id: 'velkora-ai-anthropic' }],
      ['connector_secret_delete', { id: 'velkora-ai-anthropic' }],
    ]);
  });
});

describe('settings', () => {
  it.each([
    [{ maxTokens: 200000, temperature: -1 }, { maxTokens: 128000, temperature: 0 }],
    [{ maxTokens: 0.4, temperature: 1.25 }, { maxTokens: 1, temperature: 1.25 }],
    [{ maxTokens: 'x', temperature: Infinity }, { maxTokens: 16000, temperature: 0.7 }],
    [{ provider: 'OpenAI', enabled: 'true' }, { provider: 'anthropic', enabled: false }],
    [{ provider: 'openai', enabled: true, effort: 'max' }, { provider: 'openai', enabled: true, effort: 'low' }],
    [{ models: { anthropic: '  ', openai: ' m ' } }, { models: { anthropic: 'claude-sonnet-5-5', openai: 'm' } }],
    [{ replyLanguage: 'de' }, { replyLanguage: 'de' }],
    [{ replyLanguage: 'xx' }, { replyLanguage: 'ui' }],
    [{ visionModels: [' a', 'a', 3, '', ...Array.from({ length: 60 }, (_, i) => `m${i}`)] }, { visionModels: ['a', ...Array.from({ length: 49 }, (_, i) => `m${i}`)] }],
    [{ actionOverrides: { anthropic: { s: { model: ' x ', effort: 'huge' }, t: { effort: 'high' }, u: {}, v: 'x' }, openai: [] } }, { actionOverrides: { anthropic: { s: { model: 'x' }, t: { effort: 'high' } }, openai: {} } }],
  ])('repairs %j', (stored, want) => {
    expect(normalizeSettings(stored)).toMatchObject(want);
  });

  it('drops unknown fields, so a key never lands in storage', () => {
    const s = normalizeSettings({ apiKey: 'sk-secret', enabled: true });
    expect(JSON.stringify(s)).not.toContain('sk-secret');
    expect(normalizeSettings('nope')).toEqual(defaultSettings());
    expect(normalizeSettings([1])).toEqual(defaultSettings());
  });
});

describe('export and host watcher', () => {
  it('writes the conversation as Markdown', async () => {
    const a = assistant();
    server.script({ chunks: [anthropicStream(['Short summary.'])] }, { chunks: [anthropicStream([])] });
    await a.run(action('summarize'), '', ctx());
    await a.run(action('askPage', { input: { placeholder: '', required: true } }), 'Why?\n  And how?', ctx({ selectionLabel: 'No text selected' }));
    const md = conversationMarkdown(a.getState(), 'Velkora Notes', 'Anthropic', new Date(2026, 0, 5), t);
    expect(md).toBe(
      [
        '# ai.export.title{"app":"Velkora Notes"}',
        '',
        'ai.export.date{"date":"2026-01-05"} · ai.export.provider{"provider":"Anthropic"} · ai.export.turns{"count":2}',
        '',
        '## 1. summarize',
        '',
        '*Selection, 3 characters*',
        '',
        'ai.export.model{"model":"claude-sonnet-5-5"} · ai.export.reasoning{"level":"ai.effort.low"} · ai.export.tokens{"input":10,"output":1}',
        '',
        '**ai.export.you**',
        '',
        '> summarize',
        '',
        '**ai.export.assistant**',
        '',
        'Short summary.',
        '',
        '## 2. askPage: Why? And how?',
        '',
        '*No text selected*',
        '',
        'ai.export.model{"model":"claude-sonnet-5-5"} · ai.export.reasoning{"level":"ai.effort.low"} · ai.export.tokens{"input":10,"output":0}',
        '',
        '**ai.export.you**',
        '',
        '> askPage: Why?',
        '>   And how?',
        '',
      ].join('\n'),
    );
  });

  it('sends each new origin once and asks for a restart', async () => {
    const a = assistant({ provider: 'openai' });
    const sent: string[] = [];
    const notes: string[] = [];
    installAiHostWatcher(a, async (o) => (sent.push(o), o.includes('example')), (n) => notes.push(n), () => 'restart');
    a.setIncludeDocument(true);
    a.saveSettings({ baseUrls: { ...a.getState().settings.baseUrls, openai: 'https://llm.example/v1' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([server.url, 'https://llm.example']);
    expect(notes).toEqual(['restart']);
  });

  it('hashes the page as FNV-1a', () => {
    expect([pageHash(''), pageHash('a')]).toEqual(['811c9dc5', 'e40c292c']);
  });
});

void AiError;

describe('the desktop assistant', () => {
  it('keeps keys behind the secret commands and tells the shell its endpoint', async () => {
    const { createDesktopAssistant } = await import('../../src/ai');
    const calls: string[] = [];
    const invoke = async (command: string) => {
      calls.push(command);
      return command === 'ai_key_info' ? { inFile: false } : null;
    };
    const origins: (string | null)[] = [];
    const { assistant, stopWatching } = createDesktopAssistant(invoke, { setAiHost: async (o) => (origins.push(o), false) }, () => {});
    expect(assistant.storeKind).toBe('desktop');
    expect(origins).toEqual(['https://api.anthropic.com']);
    expect(await assistant.loadKey()).toBeNull();
    expect(await assistant.keyInFile()).toBe(false);
    expect(calls).toEqual(['connector_secret_get', 'ai_key_info']);
    stopWatching();
  });
});
