// The Draw tab of the notes ribbon: tools, pens, the selection and the
// page's canvas switch, over the shared tool store.
import { useEffect, useState } from 'react';
import type { PageEditor } from '../editor';
import type { Mavo } from '../editor/mavo';
import { DropdownButton, RibbonButton, RibbonColumn, RibbonRow, type MenuItem, type RibbonTab } from '../kit';
import { translate } from '../i18n';
import { canvasToolState, useCanvasTools, type CanvasTool, type CanvasToolSnapshot, type CanvasToolState } from './canvasTools';
import { deleteSelection, isCanvasPage, recolourSelection, reorderSelection, turnIntoCanvas, turnIntoFlow, type CanvasMirror } from './canvasOps';
import { HIGHLIGHTER_COLORS, HIGHLIGHTER_WIDTHS, PEN_COLORS, PEN_WIDTHS, WIDTH_KEYS } from './inkModel';

const ICONS: Record<string, string> = {
  type: 'M5 4h10M10 4v12M7.5 16h5',
  pen: 'M13.5 3.5l3 3-9 9-4 1 1-4z',
  highlighter: 'M12 3l5 5-6 6H8l-2-2v-3zM6 12l-2.5 2.5 2 2L8 14',
  eraser: 'M11 4l5 5-7 7H5l-2-2zM7 8l5 5M9 16h8',
  lasso: 'M10 4c4 0 7 1.8 7 4.5S14 13 10 13s-7-1.8-7-4.5S6 4 10 4zM5 11.5c-1 1.5-.5 3 1 3.5 1.5.5 1.5 2 .5 2.5',
  canvas: 'M3 3.5h14v13H3zM6 7h4v3H6zM12 11h3M12 13.5h3',
  front: 'M7 7h10v10H7zM3 13V3h10',
  back: 'M3 3h10v10H3zM7 17h10V7',
  color: 'M6 14l4-10 4 10M7.5 10h5',
};

/** A 20-unit line icon of the drawing tools, with an optional colour bar. */
export function InkIcon({ name, size = 20, bar }: { name: string; size?: number; bar?: string }) {
  return (
    <svg className="vk-icon" width={size} height={size} viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false" data-icon={name}>
      <path d={ICONS[name] ?? ''} />
      {bar && <rect x={2} y={17.5} width={16} height={2.5} fill={bar} stroke="none" data-testid="tool-colour-bar" />}
    </svg>
  );
}

export interface DrawTabContext {
  editor: PageEditor | null;
  mirror: CanvasMirror | null;
  tools: CanvasToolState;
  snapshot: CanvasToolSnapshot;
  /** Whether the page is a canvas page now. */
  canvas: boolean;
}

function swatch(color: string) {
  return <span className="notes-ink-swatch" style={{ background: color }} aria-hidden="true" />;
}

function optionsMenu(tools: CanvasToolState, s: CanvasToolSnapshot, tool: 'pen' | 'highlighter'): MenuItem[] {
  const colors = tool === 'pen' ? PEN_COLORS : HIGHLIGHTER_COLORS;
  const widths = tool === 'pen' ? PEN_WIDTHS : HIGHLIGHTER_WIDTHS;
  const current = tool === 'pen' ? { c: s.penColor, w: s.penWidth } : { c: s.hlColor, w: s.hlWidth };
  const choose = (patch: Parameters<CanvasToolState['setPrefs']>[0]) => {
    tools.setPrefs(patch);
    tools.setTool(tool);
  };
  return [
    ...colors.map((e): MenuItem => ({
      id: `${tool}-color-${e.color}`,
      label: translate(e.key),
      icon: swatch(e.color),
      checked: current.c === e.color,
      onSelect: () => choose(tool === 'pen' ? { penColor: e.color } : { hlColor: e.color }),
    })),
    { separator: true, label: translate('notes.ink.width') },
    ...widths.map((w, i): MenuItem => ({
      id: `${tool}-width-${w}`,
      label: translate(WIDTH_KEYS[i]),
      checked: current.w === w,
      onSelect: () => choose(tool === 'pen' ? { penWidth: w } : { hlWidth: w }),
    })),
  ];
}

/** The Draw tab's definition for the notes ribbon. */
export function drawTab({ editor, mirror, tools, snapshot: s, canvas }: DrawTabContext): RibbonTab {
  const t = translate;
  // A read-only page can be looked at, not drawn on.
  const writable = !!editor && !!mirror && editor.isEditable;
  const can = writable && canvas;
  const needs = can ? undefined : t('notes.canvas.needsCanvas');
  const ctx = mirror ? { mirror, editor } : null;
  const hasSelection = writable && canvas && (s.items.size > 0 || s.strokes.size > 0);
  const toolButton = (tool: CanvasTool, key: string, icon: string, tip?: string, bar?: string) => (
    <RibbonButton
      key={tool}
      label={t(key)}
      icon={<InkIcon name={icon} bar={bar} />}
      size="large"
      pressed={tool === 'select' ? s.tool === 'select' : can && s.tool === tool}
      disabled={tool === 'select' ? !editor : !can}
      tooltip={tool === 'select' ? undefined : (needs ?? (tip ? t(tip) : undefined))}
      testId={`draw-${tool}`}
      onClick={() => tools.setTool(tool)}
    />
  );
  const clear = () => tools.clearSelection();
  const orderButton = (where: 'front' | 'back') => (
    <RibbonRow>
      <RibbonButton label={t(`notes.draw.${where}`)} showLabel icon={<InkIcon name={where} size={16} />} disabled={!hasSelection || !s.items.size} testId={`draw-${where}`} onClick={() => ctx && reorderSelection(ctx, s.items, where)} />
    </RibbonRow>
  );
  const optionsButton = (tool: 'pen' | 'highlighter') => (
    <DropdownButton
      label={t(tool === 'pen' ? 'notes.draw.penOptions' : 'notes.draw.highlighterOptions')}
      showLabel
      icon={<InkIcon name="color" size={16} bar={tool === 'pen' ? s.penColor : s.hlColor} />}
      disabled={!can}
      tooltip={needs}
      menu={optionsMenu(tools, s, tool)}
      testId={`draw-${tool}-options`}
    />
  );
  return {
    id: 'draw',
    label: t('notes.tab.draw'),
    groups: [
      {
        label: t('notes.draw.tools'),
        items: [
          toolButton('select', 'notes.draw.type', 'type'),
          toolButton('lasso', 'notes.draw.lasso', 'lasso', 'notes.draw.lasso.tip'),
          toolButton('eraser', 'notes.draw.eraser', 'eraser', 'notes.draw.eraser.tip'),
        ],
      },
      {
        label: t('notes.draw.pens'),
        items: [
          toolButton('pen', 'notes.draw.pen', 'pen', undefined, s.penColor),
          toolButton('highlighter', 'notes.draw.highlighter', 'highlighter', undefined, s.hlColor),
          <RibbonColumn key="options">
            {optionsButton('pen')}
            {optionsButton('highlighter')}
          </RibbonColumn>,
        ],
      },
      {
        label: t('notes.draw.selection'),
        collapsePriority: 1,
        items: [
          <DropdownButton
            key="recolor"
            label={t('notes.draw.recolor')}
            icon={<InkIcon name="color" />}
            size="large"
            disabled={!hasSelection}
            testId="draw-recolor"
            menu={PEN_COLORS.map((e): MenuItem => ({ id: `recolor-${e.color}`, label: t(e.key), icon: swatch(e.color), onSelect: () => ctx && recolourSelection(ctx, s, e.color) }))}
          />,
          <RibbonColumn key="order">
            {orderButton('front')}
            {orderButton('back')}
          </RibbonColumn>,
        ],
      },
      {
        label: t('notes.draw.edit'),
        collapsePriority: 1,
        items: [
          <RibbonButton
            key="delete"
            label={t('cmd.delete')}
            icon="trash"
            size="large"
            shortcut="Delete"
            disabled={!hasSelection}
            testId="draw-delete"
            onClick={() => {
              if (!ctx) return;
              deleteSelection(ctx, s);
              clear();
            }}
          />,
        ],
      },
      {
        label: t('notes.draw.page'),
        items: [
          <RibbonButton
            key="canvas"
            label={t('notes.canvas.toggle')}
            icon={<InkIcon name="canvas" />}
            size="large"
            pressed={canvas}
            disabled={!writable}
            tooltip={t('notes.canvas.toggle.tip')}
            testId="draw-canvas"
            onClick={() => {
              if (!ctx) return;
              clear();
              if (canvas) {
                turnIntoFlow(ctx);
                tools.setTool('select');
              } else turnIntoCanvas(ctx);
            }}
          />,
        ],
      },
    ],
  };
}

/** Whether the replica is a canvas page, kept current from its events. */
export function useCanvasFlag(doc: Mavo.MavoDoc | null): boolean {
  const [flag, setFlag] = useState(() => (doc ? isCanvasPage(doc) : false));
  useEffect(() => {
    if (!doc) {
      setFlag(false);
      return;
    }
    setFlag(isCanvasPage(doc));
    return doc.subscribe(() => setFlag(isCanvasPage(doc)));
  }, [doc]);
  return flag;
}

/** The page replica with its undo manager, as canvas edits need it; null for anything else. */
export function asCanvasMirror(m: unknown): CanvasMirror | null {
  const c = m as Partial<CanvasMirror> | null;
  return c && c.doc && c.undo && typeof c.undo.groupStart === 'function' ? (c as CanvasMirror) : null;
}

/**
 * The Draw tab for the current editor and page replica (the controller's
 * `mirror`), re-built as the tools and the page change.
 */
export function useDrawTab(editor: PageEditor | null, mirror: unknown, tools: CanvasToolState = canvasToolState()): RibbonTab {
  const m = asCanvasMirror(mirror);
  const snapshot = useCanvasTools(tools);
  const canvas = useCanvasFlag(m?.doc ?? null);
  return drawTab({ editor, mirror: m, tools, snapshot, canvas });
}
