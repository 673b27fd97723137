// A test-only page: the real page editor beside the assistant pane and the
// Options dialog, with an in-memory key store and the provider at the address
// given as "?provider=". The browser build itself has no assistant.
import { useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/kit/theme.css';
import '../../src/style.css';
import '../../src/editor/content.css';
import '../../src/views/views.css';
import { LocaleProvider, translate } from '../../src/i18n';
import { AiAssistant, AiSettingsDialog, MemoryKeyStore, defaultSettings, normalizeSettings } from '../../src/ai';
import { PageEditor, defaultEnv, editorSchema, pageEditorExtensions, LiveTitles, type JsonNode } from '../../src/editor';
import { AssistantSlot } from '../../src/views/AssistantSlot';
import type { NotesController } from '../../src/controller';

const provider = new URL(location.href).searchParams.get('provider') ?? 'http://127.0.0.1:9';
const store = new MemoryKeyStore(
  normalizeSettings({ ...defaultSettings(), enabled: true, provider: 'openai', baseUrls: { anthropic: provider, openai: provider } }),
);
const assistant = new AiAssistant(store);
// Only the open page's title is read of the controller here.
const ctl = { getState: () => ({ opened: { title: 'Monday' } }) } as unknown as NotesController;

function Page() {
  const place = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<PageEditor | null>(null);
  useEffect(() => {
    const env = { ...defaultEnv, t: translate };
    const ext = pageEditorExtensions({ env, live: new LiveTitles() });
    const made = new PageEditor(place.current, { plugins: ext.plugins, nodeViews: ext.nodeViews });
    made.view.dom.classList.add('notes-content');
    made.view.dom.setAttribute('data-testid', 'page-editor');
    setEditor(made);
    (window as unknown as Record<string, unknown>).__ai = {
      setDoc(json: JsonNode) {
        const doc = editorSchema.nodeFromJSON(json);
        made.view.dispatch(made.state.tr.replaceWith(0, made.state.doc.content.size, doc.content));
      },
      doc: () => made.state.doc.toJSON(),
      openSettings: () => assistant.openSettings(),
      key: (p: 'anthropic' | 'openai') => store.getKey(p),
    };
    document.body.dataset.ready = 'true';
    return () => made.destroy();
  }, []);
  return (
    <main className="notes-app" data-vk-app="" style={{ height: '100vh' }}>
      <div className="notes-row">
        <div className="notes-main">
          <div className="notes-page-scroll">
            <div className="notes-page-column" ref={place} />
          </div>
        </div>
        <AssistantSlot ctl={ctl} assistant={assistant} editor={editor} />
      </div>
      <AiSettingsDialog assistant={assistant} />
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <LocaleProvider>
    <Page />
  </LocaleProvider>,
);
