// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { schema } from '../notes-ai/schema';
import { AiAssistant, AiPane, MemoryKeyStore, defaultSettings, normalizeSettings, useAssistantShortcut } from '../../src/ai';
import { notesAiAdapter } from '../../src/notes-ai';
import { openAiStream, startAiServer, type AiServer } from '../ai-server/server.mjs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let server: AiServer;
beforeAll(async () => {
  server = await startAiServer();
});
afterAll(() => server.close());


function Frame({ assistant, adapter }: { assistant: AiAssistant; adapter: ReturnType<typeof notesAiAdapter> }) {
  useAssistantShortcut(assistant);
  return <AiPane assistant={assistant} adapter={adapter} />;
}

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(check()).toBe(true);
};

describe('the assistant pane', () => {
  it('asks to include the page, streams a summary and inserts it', async () => {
    const doc = schema.node('doc', null, [schema.node('paragraph', null, [schema.text('Meeting notes')])]);
    let state = EditorState.create({ doc });
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 3)));
    const view = new EditorView(document.createElement('div'), { state });
    const adapter = notesAiAdapter({ view, pageTitle: () => 'Monday' });
    const settings = normalizeSettings({ ...defaultSettings(), enabled: true, provider: 'openai', baseUrls: { anthropic: server.url, openai: server.url } });
    const assistant = new AiAssistant(new MemoryKeyStore(settings));
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<Frame assistant={assistant} adapter={adapter} />));
    expect(host.querySelector('[data-testid="ai-pane"]')).toBeNull();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'A', ctrlKey: true, shiftKey: true }));
    });
    const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
    expect(q('ai-pane')).not.toBeNull();
    await act(async () => q('ai-action-summarize').click());
    expect(q('ai-needs-document')).not.toBeNull();
    server.script({ chunks: [openAiStream(['A short ', 'summary.'])] });
    await act(async () => q('ai-include-and-run').click());
    await until(() => host.querySelector('[data-testid="ai-turn"][data-status="done"]') !== null);
    expect(q('ai-answer').textContent).toBe('A short summary.');
    expect(server.requests[0].body.messages[0].content).toContain('<full_document>\nMeeting notes\n</full_document>');
    await act(async () => q('ai-apply-0').click());
    await until(() => view.state.doc.childCount === 2);
    expect(view.state.doc.child(1).textContent).toBe('A short summary.');
    await act(async () => root.unmount());
    expect(assistant.actionList).toEqual([]);
  });
});
