// The back ends. The desktop's live in the chunk "./desktop", loaded only inside the shell.
export { CoreError, unwrapReply, toCoreError, type Envelope } from './errors';
export { decodeFrame, frameJson, bytesToBase64, base64ToBytes, type Frame } from './bytes';
export { ModuleConverter, ConverterWorker, ConvertCancelled, ConvertLoadError, type Converter, type ConvertModule } from './converter';
export { WasmNotesBackend, workerConverterLoader } from './wasm';
export type { NotesBackend, Capabilities, OpenedFile } from './types';
export { setDesktopContext, desktopContext, type DesktopContext } from './shellDesktop';
