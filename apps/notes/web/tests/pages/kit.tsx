// The UI kit's components on fixtures, one per ?fixture=, for the browser tests.
import { StrictMode, useMemo, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/kit/theme.css';
import '../../src/style.css';
import { LocaleProvider } from '../../src/i18n';
import {
  BottomSheet,
  ColourButton,
  ContextMenu,
  DropdownButton,
  KitIcon,
  LanguageList,
  LanguageSelect,
  Modal,
  ParagraphStyleSelect,
  PdfBusyOverlay,
  Popover,
  PrintChoice,
  PrintPanel,
  PrintSection,
  ReportDialog,
  Ribbon,
  RibbonButton,
  RibbonRow,
  ShortcutHelp,
  SplitButton,
  TableSizePicker,
  problemReporter,
  resolveColour,
  useDeferredDoc,
  useShortcuts,
  type ColourValue,
  type MenuItem,
  type PrintDoc,
  type RibbonTab,
  type ShortcutTable,
} from '../../src/kit';
import { DialogHost, layoutCanvasPage, layoutTextPages, NotesPrintView, printDoc, TEXT_PAGE_CSS, useDialog, type PrintSource } from '../../src/notes';
import { paperInches, type Orientation, type Paper } from '../../src/kit';
import type { DialogController, DialogState } from '../../src/notes';

type Log = (line: string) => void;
const logLines: string[] = [];
const log: Log = (line) => {
  logLines.push(line);
  (window as unknown as { __kitLog: string[] }).__kitLog = logLines;
};

function Theme() {
  return (
    <div style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <button className="vk-button">Plain</button>
        <button className="vk-button vk-primary">Primary</button>
        <button className="vk-button" disabled>
          Disabled
        </button>
        <button className="vk-icon-button" aria-label="Undo">
          <KitIcon name="undo" />
        </button>
        {['new', 'open', 'save', 'print', 'pdf', 'find', 'table', 'image', 'trash', 'sparkle', 'cloud', 'options'].map((n) => (
          <KitIcon key={n} name={n} size={20} />
        ))}
      </div>
      <div style={{ background: 'var(--ui-panel)', border: '1px solid var(--ui-border)', padding: 12 }}>
        <span>Panel text</span> <span className="vk-muted">muted</span>
        <div style={{ background: 'var(--ui-active)', padding: 4 }}>active row</div>
        <div style={{ background: 'var(--ui-hover)', padding: 4 }}>hovered row</div>
      </div>
      <LanguageSelect />
    </div>
  );
}

function Dialogs() {
  const [open, setOpen] = useState<'modal' | 'empty' | 'sheet' | null>(null);
  const [opener, setOpener] = useState(true);
  return (
    <div style={{ padding: 16, display: 'flex', gap: 8 }}>
      {opener && (
        <button className="vk-button" data-testid="open-modal" onClick={() => setOpen('modal')}>
          Open modal
        </button>
      )}
      <button className="vk-button" data-testid="open-empty" onClick={() => setOpen('empty')}>
        Open empty modal
      </button>
      <button className="vk-button" data-testid="open-sheet" onClick={() => setOpen('sheet')}>
        Open sheet
      </button>
      <input data-testid="outside-field" aria-label="Outside" />
      <Popover label="Popover" trigger={<KitIcon name="more" />}>
        {(close) => (
          <button className="vk-button" onClick={close} data-testid="popover-inside">
            Inside
          </button>
        )}
      </Popover>
      <Modal open={open === 'modal'} title="A modal" onClose={() => setOpen(null)} testId="kit-modal">
        <input data-testid="modal-first" aria-label="First" />
        <button className="vk-button" data-testid="modal-last" onClick={() => setOpener(false)}>
          Remove opener
        </button>
      </Modal>
      <Modal open={open === 'empty'} title="Nothing to focus" onClose={() => setOpen(null)} testId="empty-modal">
        <p>Only text here.</p>
      </Modal>
      {open === 'sheet' && (
        <BottomSheet onClose={() => (log('sheet closed'), setOpen(null))}>
          <div className="vk-sheet-body" style={{ height: 240 }}>
            Sheet content
          </div>
        </BottomSheet>
      )}
    </div>
  );
}

const menuItems = (): MenuItem[] => [
  { id: 'cut', label: 'Cut', shortcut: 'Mod+X', icon: 'cut', onSelect: () => log('cut') },
  { id: 'copy', label: 'Copy', shortcut: 'Mod+C', icon: 'copy', onSelect: () => log('copy') },
  { id: 'paste', label: 'Paste', disabled: true, icon: 'paste', onSelect: () => log('paste') },
  { separator: true, label: 'View' },
  { id: 'wide', label: 'Wide', checked: true, onSelect: () => log('wide') },
  { id: 'rename', label: 'Rename', icon: 'rename', onSelect: () => log('rename') },
];

function Menus() {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [colour, setColour] = useState<ColourValue>({ kind: 'auto' });
  return (
    <div
      style={{ padding: 16, height: '100%', boxSizing: 'border-box' }}
      data-testid="menu-area"
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <button className="vk-button" data-testid="before-menu">
        Focus holder
      </button>
      <div style={{ display: 'flex', gap: 8, marginTop: 12 }}>
        <ColourButton label="Text color" kind="text" value={colour} onSelect={(v) => (setColour(v ?? { kind: 'auto' }), log(`colour ${v ? resolveColour(v) : 'none'}`))} testId="text-colour" />
        <DropdownButton label="Insert" icon="plus" showLabel menu={menuItems()} testId="dropdown" />
        <SplitButton label="Paste" icon="paste" size="large" onClick={() => log('paste main')} menu={menuItems()} testId="split" />
        <ParagraphStyleSelect value="h4" styles={[{ id: 'normal', label: 'Normal' }, { id: 'h1', label: 'Heading 1' }]} onChange={(v) => log(`style ${v}`)} />
        <TableSizePicker onPick={(r, c) => log(`table ${r}x${c}`)} />
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} label="Page menu" items={menuItems()} onClose={() => setMenu(null)} />}
    </div>
  );
}

function fixtureState(): DialogState {
  const pages = (prefix: string, n: number, extra: string[] = []) => [
    ...extra.map((title, i) => ({ node: `${prefix}-x${i}`, doc: `${prefix}-dx${i}`, title })),
    ...Array.from({ length: n }, (_, i) => ({ node: `${prefix}-p${i}`, doc: `${prefix}-d${i}`, title: i % 2 ? `Meeting ${i}` : `Page ${i}` })),
  ];
  return {
    notebooks: [
      { id: 'nb1', name: 'Work', pages: pages('w', 60, ['Meeting notes', 'Team MEET', '']), sections: [{ node: 's1', title: 'Projects', color: '#8E6CC7', pageCount: 4 }, { node: 's2', title: '', color: null, pageCount: 0 }] },
      { id: 'nb2', name: 'Home', pages: pages('h', 3), sections: [{ node: 's3', title: 'Garden', color: '#6AAF45', pageCount: 2 }] },
    ],
    settings: { theme: 'system', pageWidth: 'normal' },
    storage: new URLSearchParams(location.search).get('storage') ?? 'persisted',
  };
}

function useFixtureController(): DialogController {
  return useMemo(() => {
    let state = fixtureState();
    const listeners = new Set<() => void>();
    return {
      subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
      dialogState: () => state,
      move: (page: string, section: string, index: number) => log(`move ${page} ${section} ${index}`),
      movePageToNotebook: (page: string, nb: string, section: string) => log(`moveToNotebook ${page} ${nb} ${section}`),
      updateSettings: (patch: Partial<DialogState['settings']>) => {
        state = { ...state, settings: { ...state.settings, ...patch } };
        log(`settings ${JSON.stringify(patch)}`);
        listeners.forEach((l) => l());
      },
    };
  }, []);
}

function DialogButtons() {
  const open = useDialog();
  const b = (id: string, run: () => void) => (
    <button key={id} className="vk-button" data-testid={`open-${id}`} onClick={run}>
      {id}
    </button>
  );
  return (
    <div style={{ padding: 16, display: 'flex', flexWrap: 'wrap', gap: 8 }}>
      {b('prompt', () => open({ kind: 'prompt', title: 'Rename page', label: 'Title', initial: 'Old', onSubmit: (t) => log(`prompt ${t}`) }))}
      {b('confirm', () => open({ kind: 'confirm', title: 'Delete?', message: 'Delete these pages?', details: ['a'.repeat(120), 'b'], confirm: 'Delete', onConfirm: () => log('confirmed') }))}
      {b('color', () => open({ kind: 'color', title: 'Section colour', value: '#4b8fdb', onPick: (c) => log(`color ${c}`) }))}
      {b('link', () => open({ kind: 'link', initial: 'https://a.example', onSubmit: (h, t) => log(`link ${h}|${t}`) }))}
      {b('pagePicker', () => open({ kind: 'pagePicker', onPick: (p) => log(`picked ${p.title}`) }))}
      {b('moveTo', () => open({ kind: 'moveTo', node: 'w-p1', notebook: 'nb1' }))}
      {b('about', () => open({ kind: 'about' }))}
      {b('options', () => open({ kind: 'options' }))}
      {b('replace', () => {
        open({ kind: 'about' });
        open({ kind: 'prompt', title: 'Second', label: 'Name', onSubmit: () => {} });
      })}
    </div>
  );
}

function NotesDialogs() {
  const ctl = useFixtureController();
  const desktop = new URLSearchParams(location.search).get('desktop') === '1';
  return (
    <DialogHost controller={ctl} desktop={desktop} desktopOptions={<fieldset data-testid="relay-fieldset">relay</fieldset>}>
      <DialogButtons />
    </DialogHost>
  );
}

const group = (label: string, n: number, priority?: number): RibbonTab['groups'][number] => ({
  label,
  collapsePriority: priority,
  items: Array.from({ length: n }, (_, i) => <RibbonButton key={i} label={`${label} ${i + 1}`} icon={['new', 'copy', 'paste', 'find', 'table', 'image'][i % 6]} size="large" onClick={() => log(`cmd ${label} ${i + 1}`)} />),
});

function RibbonFixture() {
  const [shared, setShared] = useState(false);
  const [backstage, setBackstage] = useState<string | null>(null);
  const tabs: RibbonTab[] = [
    { id: 'share-ctx', label: 'Members', groups: shared ? [group('People', 2)] : [], contextual: { group: 'Shared', color: '#0f766e' } },
    {
      id: 'home',
      label: 'Home',
      groups: [group('Clipboard', 4, -1), group('Basic text', 6), group('Styles', 5, 1), group('Tags', 4), group('Email', 3)],
    },
    {
      id: 'insert',
      label: 'Insert',
      groups: [
        {
          label: 'Tables',
          items: [<DropdownButton key="t" label="Table" icon="table" size="large" menu={(close) => <TableSizePicker onPick={(r, c) => (close(), log(`table ${r}x${c}`))} />} />],
        },
        { label: 'Share', items: [<RibbonButton key="s" label="Share" icon="cloud" size="large" onClick={() => setShared(true)} testId="share-button" />] },
      ],
    },
    { id: 'empty', label: 'Empty', groups: [{ label: 'Nothing', items: [null] }] },
    { id: 'view', label: 'View', groups: [group('Zoom', 3), group('Window', 2)] },
  ];
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <Ribbon
        tabs={tabs}
        appName="Velkora Notes"
        documentTitle="Meeting notes"
        backstage={{
          render: (v) => (
            <div data-testid="backstage" data-page={v.page} style={{ position: 'fixed', inset: 0, background: 'var(--ui-bg)', zIndex: 500 }}>
              Backstage {v.page}
              <button className="vk-button" onClick={v.onClose} data-testid="backstage-close">
                Back
              </button>
            </div>
          ),
          onOptions: () => log('options'),
          onReport: () => log('report'),
        }}
        undo={{ canUndo: true, canRedo: false, onUndo: () => log('undo'), onRedo: () => log('redo') }}
      />
      <div style={{ padding: 16, flex: 1 }}>
        <input data-testid="page-field" aria-label="Page text" />
        <div data-testid="long-press-target" style={{ marginTop: 16, height: 80, background: 'var(--ui-hover)' }} onContextMenu={(e) => (e.preventDefault(), log(`contextmenu ${e.button}`))} onClick={() => log('click')}>
          Press here
        </div>
        <span data-testid="backstage-state">{backstage ?? ''}</span>
      </div>
      <span hidden onClick={() => setBackstage(null)} />
    </div>
  );
}

function sheetsOf(n: number): PrintDoc {
  return {
    widthIn: 8.5,
    heightIn: 11,
    css: '.s { padding: 1in; font: 24pt sans-serif; }',
    pages: Array.from({ length: n }, (_, i) => `<div class="s">Sheet ${i + 1}</div>`),
  };
}

function PrintFixture() {
  const [range, setRange] = useState('');
  const [count, setCount] = useState(5);
  const [paper, setPaper] = useState('Letter');
  const load = useMemo(() => {
    const n = count;
    return () => (n < 0 ? Promise.reject(new Error('Broken page')) : new Promise<PrintDoc>((r) => setTimeout(() => r(sheetsOf(n)), 200)));
  }, [count]);
  const { doc, busy, error } = useDeferredDoc(load);
  return (
    <div style={{ height: '100%' }}>
      <PrintPanel
        doc={doc}
        busy={busy}
        error={error}
        range={range}
        onRange={setRange}
        onPrint={(d) => new Promise((r) => setTimeout(r, 300)).then(() => log(`print ${d.pages.length}`))}
        onExportPdf={(d) => log(`pdf ${d.pages.length}`)}
        before={
          <PrintSection title="Print">
            <PrintChoice label="Sheets" value={String(count)} choices={['0', '1', '5', '9', '-1'].map((v) => ({ value: v, label: v }))} onChange={(v) => setCount(Number(v))} />
          </PrintSection>
        }
      >
        <PrintSection title="Layout">
          <PrintChoice label="Paper size" value={paper} choices={['A4', 'Letter'].map((v) => ({ value: v, label: v }))} onChange={setPaper} />
        </PrintSection>
      </PrintPanel>
    </div>
  );
}

function ReportFixture() {
  useMemo(() => problemReporter.attach({ kind: 'wasm', ping: async () => 'Velkora Notes 3.14159.0' }), []);
  return (
    <div style={{ padding: 16, background: '#ffe08a', height: '100%', boxSizing: 'border-box' }} data-testid="report-page">
      <button className="vk-button" data-testid="open-report" onClick={() => problemReporter.open()} hidden={!problemReporter.available()}>
        Report a problem…
      </button>
      <ReportDialog />
    </div>
  );
}

function ShortcutFixture() {
  const [help, setHelp] = useState(false);
  const table: ShortcutTable = {
    'Mod+/': { run: () => setHelp(true), inField: true, label: 'Show shortcuts' },
    'Mod+N': { run: () => log('new page'), label: 'New page', group: 'Pages' },
    'Mod+Shift+Z': { run: () => log('redo'), label: 'Redo', group: 'Editing' },
    'Mod+B': { run: () => log('bold'), label: 'Bold', group: 'Editing' },
  };
  useShortcuts(table);
  return (
    <div style={{ padding: 16 }}>
      <input data-testid="field" aria-label="Field" />
      <ShortcutHelp open={help} table={table} extra={[{ keys: 'Alt', label: 'Ribbon tabs' }]} onClose={() => setHelp(false)} />
      <LanguageList onPick={(id) => log(`language ${id}`)} />
    </div>
  );
}

/** Puts sheets of a paper into the print root, as Print does, for the PDF checks. */
function PrintRootFixture() {
  const q = new URLSearchParams(location.search);
  const paper = (q.get('paper') ?? 'A4') as Paper;
  const orientation = (q.get('orientation') ?? 'portrait') as Orientation;
  const n = Number(q.get('sheets') ?? '3');
  const { w, h } = paperInches(paper, orientation);
  const doc: PrintDoc = {
    widthIn: w,
    heightIn: h,
    css: '.s { padding: 1in; font: 12pt sans-serif; }',
    pages: Array.from({ length: n }, (_, i) => `<div class="s"><p>Sheet ${i + 1} of ${paper} ${orientation}</p></div>`),
  };
  const backend = { kind: 'shell', capabilities: { pdf: false }, print: async () => log('print called') };
  return (
    <div style={{ padding: 16, background: 'var(--ui-bg)' }}>
      <p>The window's own content, never printed.</p>
      <button className="vk-button" data-testid="print-root" onClick={() => void printDoc(doc, backend).then(() => log('printed'))}>
        Print
      </button>
    </div>
  );
}

/** A text page with a paragraph and a table each several sheets tall, laid out and put into the print root. */
function TextLayoutFixture() {
  const q = new URLSearchParams(location.search);
  const lines = Number(q.get('lines') ?? '150');
  const rows = Number(q.get('rows') ?? '120');
  const html = [
    '<p>First paragraph of the page.</p>',
    `<p>${Array.from({ length: lines }, (_, i) => `L${String(i + 1).padStart(3, '0')} is one sentence of the long paragraph.`).join('<br>')}</p>`,
    '<h2>A table</h2>',
    `<table><tbody>${Array.from({ length: rows }, (_, i) => `<tr><td>Row ${i + 1}</td><td>cell</td></tr>`).join('')}</tbody></table>`,
    '<p>Last paragraph of the page.</p>',
  ].join('');
  const run = async () => {
    const doc = await layoutTextPages([{ title: 'Long page', date: 'Monday, 5 January 2026  09:30', html }], { paper: 'A4', orientation: 'portrait', margins: 'normal' });
    (window as unknown as { __sheets: number }).__sheets = doc.pages.length;
    await printDoc(doc, { kind: 'shell', capabilities: { pdf: false }, print: async () => {} });
    log('laid out');
  };
  return (
    <button className="vk-button" data-testid="layout" onClick={() => void run()}>
      Lay out
    </button>
  );
}

const WORDS = 'the notebook keeps every page of a section in order while the editor writes each change at once'.split(' ');
function paragraphsHtml(n: number): string {
  const out: string[] = [];
  for (let i = 0; i < n; i++) {
    const len = 8 + ((i * 37) % 60);
    out.push(`<p>${Array.from({ length: len }, (_, j) => WORDS[(i + j * 7) % WORDS.length]).join(' ')}</p>`);
  }
  return out.join('');
}

/** The layout benchmark: the text layout beside rendering the same content once and reading every block's box. */
function LayoutBenchFixture() {
  const settings = { paper: 'A4', orientation: 'portrait', margins: 'normal' } as const;
  const api = {
    async layout(n: number) {
      const html = paragraphsHtml(n);
      const t = performance.now();
      const doc = await layoutTextPages([{ title: 'Benchmark page', date: 'Monday, 5 January 2026  09:30', html }], settings);
      return { ms: performance.now() - t, sheets: doc.pages.length };
    },
    async renderMeasure(n: number) {
      const html = paragraphsHtml(n);
      const t = performance.now();
      const { w } = paperInches(settings.paper, settings.orientation);
      const box = document.createElement('div');
      box.style.cssText = `position: fixed; left: -10000px; top: 0; width: ${(w - 2) * 96}px; visibility: hidden; pointer-events: none;`;
      box.innerHTML = `<style>${TEXT_PAGE_CSS}</style><div class="np"><h1 class="np-title">Benchmark page</h1><p class="np-date">Monday</p><div class="notes-content">${html}</div></div>`;
      document.body.append(box);
      let sum = 0;
      for (const el of box.querySelector('.notes-content')!.children) sum += el.getBoundingClientRect().bottom;
      box.remove();
      return { ms: performance.now() - t, sum };
    },
    async previewPaint(n: number) {
      const html = paragraphsHtml(n);
      const doc = await layoutTextPages([{ title: 'Benchmark page', date: 'Monday', html }], settings);
      const host = document.createElement('div');
      host.style.cssText = 'position: fixed; inset: 0;';
      document.body.append(host);
      const t = performance.now();
      const root = createRoot(host);
      await new Promise<void>((resolve) => {
        root.render(<PrintPanel doc={doc} busy={false} error={null} range="" onRange={() => {}} onPrint={() => {}} />);
        const wait = () => {
          const f = host.querySelector('iframe');
          if (f?.contentDocument?.readyState === 'complete' && f.contentDocument.querySelector('.vk-print-page')) requestAnimationFrame(() => resolve());
          else setTimeout(wait, 1);
        };
        wait();
      });
      const ms = performance.now() - t;
      root.unmount();
      host.remove();
      return { ms };
    },
  };
  (window as unknown as { __layoutBench: typeof api }).__layoutBench = api;
  return <p>Layout benchmark</p>;
}

const RICH_PAGE = [
  '<h1>Project plan</h1><p>This page has <strong>bold</strong>, <em>italic</em>, <code>code</code>, <mark>highlight</mark> and <a href="https://example.com">a link</a>.</p>',
  '<ul><li>First point</li><li>Second point</li></ul><ul data-type="taskList"><li data-checked="true">Done task</li><li data-checked="false">Open task</li></ul>',
  '<blockquote>A quoted remark.</blockquote><pre><code>const answer = 42;</code></pre><hr>',
  `<table><tbody><tr><th>Name</th><th>Value</th></tr>${Array.from({ length: 12 }, (_, i) => `<tr><td>Item ${i + 1}</td><td>${i * 3}</td></tr>`).join('')}</tbody></table>`,
  ...Array.from({ length: 40 }, (_, i) => `<p>Paragraph ${i + 1}: the notebook keeps every page of a section in order while the editor writes each change at once.</p>`),
].join('');

/** The notes print view over a fixture page (or none with ?nopage=1). */
function NotesPrintFixture() {
  const q = new URLSearchParams(location.search);
  const source = useMemo<PrintSource>(
    () => ({
      current: () => (q.get('nopage') ? null : { title: 'Project plan', sectionTitle: 'Work' }),
      entries: async (what) =>
        what === 'page'
          ? [{ title: 'Project plan', date: 'Monday, 5 January 2026  09:30', html: RICH_PAGE }]
          : [
              { title: 'Project plan', date: 'Monday, 5 January 2026  09:30', html: RICH_PAGE },
              { title: 'Second page', date: 'Tuesday, 6 January 2026  10:00', html: '<p>The second page of the section.</p>' },
            ],
      showError: (m) => log(`error ${m}`),
      subscribe: () => () => {},
    }),
    [],
  );
  const backend = { kind: 'wasm', capabilities: { pdf: false }, print: async () => log('print') };
  return (
    <div style={{ height: '100%' }}>
      <NotesPrintView source={source} backend={backend} />
    </div>
  );
}

/** A canvas surface of a given content width, and its print layout. */
function CanvasFixture() {
  const width = Number(new URLSearchParams(location.search).get('width') ?? '400');
  const run = () => {
    const doc = layoutCanvasPage(document.querySelector<HTMLElement>('[data-testid=canvas-surface]')!, 'Canvas page', 'A4');
    (window as unknown as { __canvasDoc: unknown }).__canvasDoc = doc;
    void printDoc(doc, { kind: 'shell', capabilities: { pdf: false }, print: async () => {} });
  };
  return (
    <div>
      <button className="vk-button" data-testid="layout" onClick={run}>
        Lay out
      </button>
      <div data-testid="canvas-surface" data-zoom="1" style={{ position: 'relative', width: width + 200, height: 900, background: '#eef' }}>
        <div className="canvas-chrome" style={{ position: 'absolute', left: 0, top: 0, width: 3000, height: 10 }} />
        <div className="ProseMirror">
          <p style={{ position: 'absolute', left: 100, top: 50, width, margin: 0 }}>Canvas text block</p>
        </div>
        <svg style={{ position: 'absolute', left: 0, top: 0, overflow: 'visible' }} width="10" height="10">
          <path d="M 100 300 L 300 700" stroke="#000" strokeWidth="4" />
        </svg>
      </div>
    </div>
  );
}

const FIXTURES: Record<string, () => ReactNode> = {
  notesprint: NotesPrintFixture,
  canvas: CanvasFixture,
  layoutbench: LayoutBenchFixture,
  textlayout: TextLayoutFixture,
  printroot: PrintRootFixture,
  theme: Theme,
  dialogs: Dialogs,
  menus: Menus,
  notes: NotesDialogs,
  ribbon: RibbonFixture,
  print: PrintFixture,
  report: ReportFixture,
  shortcuts: ShortcutFixture,
};

const name = new URLSearchParams(location.search).get('fixture') ?? 'theme';
const theme = new URLSearchParams(location.search).get('theme');
if (theme) document.documentElement.dataset.theme = theme;
const Fixture = FIXTURES[name] ?? Theme;
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LocaleProvider>
      <Fixture />
      <PdfBusyOverlay />
    </LocaleProvider>
  </StrictMode>,
);
document.body.dataset.ready = 'true';
