import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { PersonAvatar } from './PersonAvatar';
import { groupPeople, type PeopleView } from './people';
import './presence.css';

const SHOWN = 5;
const TICK_MS = 5000;

/** The clock the presence views re-read the freshness rule by. */
export function useNow(every = TICK_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}

/** The other people online in the selected notebook's share. */
export function PeopleBar({ view }: { view: PeopleView | null | undefined }) {
  const t = useT();
  const now = useNow();
  if (!view) return null;
  const people = groupPeople(view, now).filter((p) => p.online && !p.me);
  if (people.length === 0) return null;
  return (
    <div className="notes-people-bar" role="group" data-testid="people-bar" aria-label={t('notes.share.peopleHere')}>
      {people.slice(0, SHOWN).map((p) => (
        <span key={p.name} className="notes-people-bar-person" data-testid="person" data-name={p.name}>
          <PersonAvatar name={p.name} color={p.color} />
        </span>
      ))}
      {people.length > SHOWN && <span className="notes-people-bar-more">+{people.length - SHOWN}</span>}
    </div>
  );
}
