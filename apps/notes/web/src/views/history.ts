/** The colour of the device that made a version. */
export function historyColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) >>> 0;
  return `hsl(${h % 360} 65% 45%)`;
}

export interface HistoryEntry {
  peer: string;
  deviceId?: string | null;
  start?: number;
  end?: number;
  ops: number;
  frontiers: string[];
}

export interface VersionPreview {
  text?: string;
  pm: unknown;
  title?: string;
}

export interface ChosenVersion {
  entry: HistoryEntry;
  preview: VersionPreview;
  changed: boolean[];
}

export const HISTORY_REFRESH_MS = 15_000;
