// The page-wide flag that is set for the whole of a PDF export.
const listeners = new Set<() => void>();
let busy = false;

export const pdfBusy = {
  get(): boolean {
    return busy;
  },
  set(value: boolean): void {
    if (value === busy) return;
    busy = value;
    for (const l of [...listeners]) l();
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
