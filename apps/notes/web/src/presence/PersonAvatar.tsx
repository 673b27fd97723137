import { initials } from '../sync/manager';
import './presence.css';

/** A coloured circle with a person's initials, and an online dot when `online` is given. */
export function PersonAvatar({
  name,
  color,
  size = 26,
  online,
  title,
}: {
  name: string;
  color: string;
  size?: number;
  online?: boolean;
  title?: string;
}) {
  return (
    <span className="notes-avatar" title={title ?? name} style={{ width: size, height: size, background: color }}>
      <span aria-hidden="true">{initials(name)}</span>
      {online !== undefined && <span className="notes-avatar-dot" data-online={online ? 'true' : 'false'} />}
    </span>
  );
}
