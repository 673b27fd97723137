export { Backstage, shownVersion, type BackstageSettings, type BackstageCommand } from './Backstage';
