import { peerColor } from '../sync/manager';
import { peersOnPage, type PeopleView } from './people';
import { useNow } from './PeopleBar';
import './presence.css';

const SHOWN = 4;

/** Dots for the others who have this page open. */
export function PageDots({ view, pageDoc }: { view: (PeopleView & { names?: Record<string, string> }) | null | undefined; pageDoc: string | null | undefined }) {
  const now = useNow();
  const peers = peersOnPage(view, pageDoc, now).slice(0, SHOWN);
  if (peers.length === 0) return null;
  return (
    <span className="notes-page-dots" data-testid="page-dots">
      {peers.map((p) => (
        <span key={p.device} className="notes-page-dot" data-testid="page-dot" title={view?.names?.[p.device] ?? ''} style={{ background: peerColor(p.device) }} />
      ))}
    </span>
  );
}
