import type { ReactNode } from 'react';
// Line icons in a 20 × 20 box, drawn with the current text colour.
const PATHS: Record<string, string> = {
  back: 'M12 4l-6 6 6 6',
  chevronDown: 'M5 8l5 5 5-5',
  chevronRight: 'M8 5l5 5-5 5',
  chevronUp: 'M5 12l5-5 5 5',
  chevronLeft: 'M12 5l-5 5 5 5',
  close: 'M5 5l10 10M15 5L5 15',
  cloud: 'M6 15h8a3.5 3.5 0 0 0 .5-7A5 5 0 0 0 5 9a3 3 0 0 0 1 6z',
  copy: 'M7 7h9v9H7zM4 13V4h9',
  cut: 'M6 14.5a2 2 0 1 0 0 .01M14 14.5a2 2 0 1 0 0 .01M7.5 13L15 3M12.5 13L5 3',
  device: 'M3 4h14v9H3zM7 16h6M10 13v3',
  file: 'M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15',
  find: 'M8.5 14a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11zM12.5 12.5L17 17',
  folder: 'M2.5 5.5h5l1.5 2h8.5v8.5h-15z',
  home: 'M3 9l7-6 7 6M5 8v8.5h10V8',
  image: 'M3 4h14v12H3zM3 13l4-4 4 4 2-2 4 4M13 7.5a1 1 0 1 0 0 .01',
  menu: 'M3 5.5h14M3 10h14M3 14.5h14',
  more: 'M5 10h.01M10 10h.01M15 10h.01',
  new: 'M5 2.5h6.5L15 6v11.5H5zM10 8v6M7 11h6',
  open: 'M2.5 5.5h5l1.5 2h8.5M2.5 5.5v10.5h13l2-7h-13l-2 7',
  options: 'M10 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM10 2v2.5M10 15.5V18M2 10h2.5M15.5 10H18M4.3 4.3l1.8 1.8M13.9 13.9l1.8 1.8M4.3 15.7l1.8-1.8M13.9 6.1l1.8-1.8',
  pageSize: 'M4 2.5h12v15H4zM7 6h6M7 9h6M7 12h4',
  paste: 'M7 3.5H5v14h10v-14h-2M7 2.5h6v3H7z',
  pdf: 'M5 2.5h6.5L15 6v11.5H5zM7 13h1.5a1.2 1.2 0 0 0 0-2.5H7v4.5M11 10.5v4',
  plus: 'M10 4v12M4 10h12',
  print: 'M6 7V3h8v4M6 14H3.5V7h13v7H14M6 11h8v6H6z',
  recent: 'M10 17a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM10 6v4l3 2',
  redo: 'M16 8H7.5a4 4 0 0 0 0 8H11M13 5l3 3-3 3',
  refresh: 'M16 10a6 6 0 1 1-1.8-4.3M16 3.5V7h-3.5',
  rename: 'M3 17h14M12.5 3.5l3 3L8 14H5v-3z',
  save: 'M3.5 3.5h10l3 3v10h-13zM6.5 3.5v4h6v-4M6.5 16.5v-5h7v5',
  saveAs: 'M3.5 3.5h10l3 3v4M6.5 3.5v4h6v-4M3.5 3.5v13h6M12 17l5-5-2-2-5 5v2z',
  sparkle: 'M10 2.5l1.8 5.7 5.7 1.8-5.7 1.8-1.8 5.7-1.8-5.7-5.7-1.8 5.7-1.8z',
  table: 'M3 4h14v12H3zM3 8h14M3 12h14M8 4v12M12.5 4v12',
  trash: 'M3.5 5.5h13M8 5.5V3.5h4v2M5 5.5l1 11.5h8l1-11.5',
  undo: 'M4 8h8.5a4 4 0 0 1 0 8H9M7 5L4 8l3 3',
  textColor: 'M6 13l4-10 4 10M7.5 9.5h5',
  fillColor: 'M4 9l5-5 6 6-5 5zM15 12.5s1.5 1.7 1.5 2.7a1.5 1.5 0 0 1-3 0c0-1 1.5-2.7 1.5-2.7z',
  check: 'M4.5 10.5l3.5 3.5 7.5-8',
  insertRows: 'M3 9h14v8H3zM3 13h14M10 2v5M7.5 4.5h5',
  insertCols: 'M9 3v14h8V3zM13 3v14M2 10h5M4.5 7.5v5',
  deleteRows: 'M3 9h14v8H3zM3 13h14M7.5 3l5 4M12.5 3l-5 4',
  deleteCols: 'M9 3v14h8V3zM13 3v14M2 7.5l4 5M6 7.5l-4 5',
};

export const KIT_ICON_NAMES = Object.keys(PATHS);

/** The frame every line icon shares: a 20 × 20 box, the text colour, round 1.5 strokes, hidden from assistive technology. */
export function LineIcon({ name, size = 16, children }: { name: string; size?: number; children: ReactNode }) {
  return (
    <svg
      className="vk-icon"
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon={name}
    >
      {children}
    </svg>
  );
}

export function KitIcon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <LineIcon name={name} size={size}>
      <path d={PATHS[name] ?? ''} />
    </LineIcon>
  );
}
