// The engine module the page loads, from the wasm build, for tests under node:
// the engine's own test loader, handed to the editor.
import { setMavoApi, type MavoApi } from '../../src/editor/mavo';
import engine, { rng } from '../../../../../libs/mavo-js/tests/engine.mjs';

const api = engine as unknown as MavoApi;
setMavoApi(api);
export default api;
export { rng };
