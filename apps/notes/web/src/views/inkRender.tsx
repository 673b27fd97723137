// Drawing strokes: two SVG layers on the surface, and the live preview of
// the stroke being drawn on a 2D canvas laid over the scroll container.
import { memo, useEffect, useState } from 'react';
import { INK_UNIT, pointRadius, type Sample, type StrokeCache, type Stroke } from './inkModel';

const inkFill = (color: string) => (color.toUpperCase() === '#000000' ? 'var(--notes-ink-black)' : color);

const StrokePath = memo(function StrokePath({ id, d, color }: { id: string; d: string; color: string }) {
  return <path data-id={id} data-testid="ink-stroke" d={d} fill={inkFill(color)} />;
});

export interface InkLayerProps {
  kind: 'pen' | 'highlighter';
  strokes: readonly Stroke[];
  cache: StrokeCache;
  width: number;
  height: number;
  hidden: ReadonlySet<string>;
  moving: ReadonlySet<string>;
  offset: { dx: number; dy: number } | null;
}

export function InkLayer({ kind, strokes, cache, width, height, hidden, moving, offset }: InkLayerProps) {
  const mine = strokes.filter((s) => (kind === 'highlighter' ? s.tool === 'highlighter' : s.tool !== 'highlighter') && !hidden.has(s.id));
  const still = offset ? mine.filter((s) => !moving.has(s.id)) : mine;
  const moved = offset ? mine.filter((s) => moving.has(s.id)) : [];
  const path = (s: Stroke) => <StrokePath key={s.id} id={s.id} d={cache.get(s).path} color={s.color} />;
  return (
    <svg className={`notes-ink notes-ink-${kind}`} data-testid={`ink-layer-${kind}`} width={width} height={height} aria-hidden="true">
      {still.map(path)}
      {moved.length > 0 && <g transform={`translate(${offset!.dx} ${offset!.dy})`}>{moved.map(path)}</g>}
    </svg>
  );
}

export interface LiveStroke {
  tool: 'pen' | 'highlighter' | 'lasso';
  color: string;
  width: number;
  samples: Sample[];
}

/** The immediate-mode preview: pen segments are added, highlighter and lasso redrawn. */
export class LiveInk {
  private canvas: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;
  private drawn = 0;
  private zoom = 1;
  private endTimer = 0;

  begin(container: HTMLElement, surface: HTMLElement, zoom: number): void {
    this.cancelEnd();
    const rect = container.getBoundingClientRect();
    const srect = surface.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    if (!this.canvas) {
      this.canvas = document.createElement('canvas');
      this.canvas.className = 'notes-live-ink';
      this.canvas.dataset.testid = 'canvas-live';
      document.body.appendChild(this.canvas);
    }
    const c = this.canvas;
    Object.assign(c.style, { left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px` });
    c.width = Math.max(1, Math.round(rect.width * ratio));
    c.height = Math.max(1, Math.round(rect.height * ratio));
    this.ctx = c.getContext('2d');
    this.zoom = zoom;
    this.drawn = 0;
    if (this.ctx) {
      const s = ratio * zoom;
      this.ctx.setTransform(s, 0, 0, s, (srect.left - rect.left) * ratio, (srect.top - rect.top) * ratio);
      this.ctx.lineCap = 'round';
      this.ctx.lineJoin = 'round';
    }
  }

  draw(stroke: LiveStroke): void {
    const ctx = this.ctx;
    const pts = stroke.samples;
    if (!ctx || !pts.length) return;
    if (stroke.tool === 'pen') {
      const w = stroke.width * INK_UNIT;
      ctx.globalAlpha = 1;
      ctx.strokeStyle = ctx.fillStyle = this.colour(stroke.color);
      if (pts.length === 1 && this.drawn === 0) {
        ctx.beginPath();
        ctx.arc(pts[0].x, pts[0].y, pointRadius('pen', w, pts[0].p), 0, Math.PI * 2);
        ctx.fill();
        this.drawn = 1;
        return;
      }
      for (let i = Math.max(1, this.drawn); i < pts.length; i++) {
        const a = pts[i - 1];
        const b = pts[i];
        ctx.lineWidth = 2 * pointRadius('pen', w, (a.p + b.p) / 2);
        ctx.beginPath();
        ctx.moveTo(a.x, a.y);
        ctx.lineTo(b.x, b.y);
        ctx.stroke();
      }
      this.drawn = pts.length;
      return;
    }
    this.clear();
    ctx.beginPath();
    ctx.moveTo(pts[0].x, pts[0].y);
    if (pts.length === 1) ctx.lineTo(pts[0].x + 0.01, pts[0].y);
    for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i].x, pts[i].y);
    if (stroke.tool === 'highlighter') {
      ctx.globalAlpha = 0.45;
      ctx.strokeStyle = stroke.color;
      ctx.lineWidth = stroke.width * INK_UNIT;
      ctx.setLineDash([]);
    } else {
      ctx.globalAlpha = 1;
      ctx.strokeStyle = '#0078D4';
      ctx.lineWidth = 1.5 / this.zoom;
      ctx.setLineDash([5 / this.zoom, 4 / this.zoom]);
    }
    ctx.stroke();
    ctx.setLineDash([]);
  }

  private colour(color: string): string {
    if (color.toUpperCase() !== '#000000' || !this.canvas) return color;
    return getComputedStyle(this.canvas).getPropertyValue('--notes-ink-black').trim() || color;
  }

  private clear(): void {
    if (!this.ctx || !this.canvas) return;
    this.ctx.save();
    this.ctx.setTransform(1, 0, 0, 1, 0, 0);
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.ctx.restore();
  }

  /** Ends two frames on, so the stored stroke is painted first; a new stroke keeps it. */
  end(): void {
    this.cancelEnd();
    const first = requestAnimationFrame(() => {
      this.endTimer = requestAnimationFrame(() => {
        this.endTimer = 0;
        this.remove();
      });
    });
    this.endTimer = first;
  }

  private cancelEnd(): void {
    if (this.endTimer) cancelAnimationFrame(this.endTimer);
    this.endTimer = 0;
  }

  remove(): void {
    this.cancelEnd();
    this.canvas?.remove();
    this.canvas = null;
    this.ctx = null;
    this.drawn = 0;
  }
}

/** How many entries the "ink" list holds, kept current (0 without a document). */
export function useInkCount(doc: { getList(name: 'ink'): { length: number }; subscribe(fn: () => void): () => void } | null): number {
  const [n, setN] = useState(() => (doc ? doc.getList('ink').length : 0));
  useEffect(() => {
    if (!doc) {
      setN(0);
      return;
    }
    setN(doc.getList('ink').length);
    return doc.subscribe(() => setN(doc.getList('ink').length));
  }, [doc]);
  return n;
}
