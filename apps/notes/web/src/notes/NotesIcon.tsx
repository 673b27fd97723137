// The notes application's own line icons, drawn like the kit's in a 20 × 20 box.
import { LineIcon } from '../kit/KitIcon';

const PATHS: Record<string, string> = {
  bullets: 'M8 5h9M8 10h9M8 15h9M3.5 5h.01M3.5 10h.01M3.5 15h.01',
  numbers: 'M8 5h9M8 10h9M8 15h9M3 3.5l1-.5v3.5M2.8 12h2l-2 3.5h2.2',
  checklist: 'M3 4h4v4H3zM3 12h4v4H3zM4 14l1 1 1.5-2M10 6h7M10 14h7',
  indent: 'M3 4h14M9 8h8M9 12h8M3 16h14M3 8l3 2-3 2',
  outdent: 'M3 4h14M9 8h8M9 12h8M3 16h14M6 8l-3 2 3 2',
  highlight: 'M5.5 12.5l6-8 3 2.5-6 8H5.5zM5.5 12.5v2',
  textColor: 'M6 13l4-10 4 10M7.5 9.5h5',
  clearFormat: 'M6 4h9M10.5 4l-3 12M4 16h6M13 11l4 4M17 11l-4 4',
  tag: 'M3 3h6.5l7.5 7.5-6.5 6.5L3 9.5zM6.5 6.5h.01',
  link: 'M8.5 11.5a3.5 3.5 0 0 0 5 0l2.5-2.5a3.5 3.5 0 0 0-5-5l-1 1M11.5 8.5a3.5 3.5 0 0 0-5 0L4 11a3.5 3.5 0 0 0 5 5l1-1',
  pageLink: 'M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15M8 12.5l4-4M9.5 8.5H12V11',
  divider: 'M3 10h14M6 5h8M6 15h8',
  code: 'M7 6l-4 4 4 4M13 6l4 4-4 4M11 4l-2 12',
  date: 'M3.5 5h13v11.5h-13zM3.5 8.5h13M7 3v3M13 3v3M7 12h2',
  time: 'M10 17a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM10 6v4h3.5',
  nav: 'M3 4h14v12H3zM8 4v12M4.5 7h2M4.5 10h2',
  width: 'M3 4v12M17 4v12M6 10h8M8 8l-2 2 2 2M12 8l2 2-2 2',
  zoomIn: 'M8.5 14a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11zM12.5 12.5L17 17M6 8.5h5M8.5 6v5',
  zoomOut: 'M8.5 14a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11zM12.5 12.5L17 17M6 8.5h5',
  moon: 'M15.5 12.5A6.5 6.5 0 0 1 7.5 4.5a6.5 6.5 0 1 0 8 8z',
  quote: 'M4 9h4v5H4zM4 9c0-3 1-4 3-5M11 9h4v5h-4zM11 9c0-3 1-4 3-5',
  newPage: 'M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15M10 9v5M7.5 11.5h5',
  subPage: 'M4 3h7l3 3v5M4 3v13h5M11 3v3h3M12 13v5M9.5 15.5h5',
  section: 'M3 5h4l1.5-2H17v14H3zM3 8h14',
  history: 'M3.5 10a6.5 6.5 0 1 0 2-4.7M3 3v3.5h3.5M10 6.5V10l2.5 2',
  share: 'M14.5 7a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM5.5 12a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM14.5 17a2 2 0 1 0 0-4 2 2 0 0 0 0 4zM7.3 9l5.4-3M7.3 11l5.4 3',
  people: 'M7.5 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM2 17c0-3 2.5-5 5.5-5s5.5 2 5.5 5M13 3.3a3 3 0 0 1 0 5.4M15 12.5c1.8.7 3 2.3 3 4.5',
};

export const NOTES_ICON_NAMES = Object.keys(PATHS);

/** One of the notes icons; the highlighter's base line is drawn in its own yellow. */
export function NotesIcon({ name, size = 16 }: { name: string; size?: number }) {
  return (
    <LineIcon name={name} size={size}>
      <path d={PATHS[name] ?? ''} />
      {name === 'highlight' && <path d="M3 17.5h14" stroke="#f5d90a" strokeWidth={2.5} />}
    </LineIcon>
  );
}
