export { PRESENCE_FRESH_MS, groupPeople, onlineDevices, peersOnPage, relativeEditTime, type PeopleView, type PersonEntry } from './people';
export { PersonAvatar } from './PersonAvatar';
export { PeopleBar, useNow } from './PeopleBar';
