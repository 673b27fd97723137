export { PRESENCE_FRESH_MS, groupPeople, onlineDevices, peersOnPage, relativeEditTime, type PeopleView, type PersonEntry } from './people';
export { PersonAvatar } from './PersonAvatar';
export { PeopleBar, useNow } from './PeopleBar';
export { PagePresence, REANNOUNCE_MS } from './PagePresence';
export { LAST_EDITOR_DEPTH, blockContainers, lastEditorOf } from './lastEditor';
export { LastEditorMarker, DEVICE_LOOKUP_MS, type LastEditorHost } from './LastEditorMarker';
export { PageDots } from './PageDots';
