// The page editor: schema, binding, mirror and the helpers around pages.
import type { Mavo } from './mavo';
import { mavoApi } from './mavo';
import { getEditorSchema } from './schema';
import './content.css';
import { docFromJson, readReplica, writeReplica, type JsonNode } from './layout';
import { PageMirror, type MirrorHost, type OpenedPage } from './mirror';

export { editorSchema, getEditorSchema, TAGGABLE } from './schema';
export { parseColor, safeHref, validBlobId, validPageId, validSize } from './values';
export { docFromJson, hostJson, readLayout, readReplica, writeReplica, type JsonNode } from './layout';
export { ReplicaSync, changedRange, configTextStyles } from './sync';
export { mavoBinding, selectionKeeper, mapOverChange, bindingKey, EDITOR_ORIGIN, type MavoBinding } from './binding';
export { PageMirror, CompositionGate, ensureText, TEXT_ORIGIN, DEFAULT_SHIP_DELAY, type MirrorHost, type OpenedPage } from './mirror';
export { PageEditor, type PageEditorOptions, type EditorEvent } from './editor';
export {
  BlobUrlCache, MAX_FILE_BYTES, MAX_PICTURE_PX, MAX_PICTURE_PT, PT_PER_PX, IMPORT_ACCEPT, decodableSize, displaySize, exportFileName,
  fileBadge, fitPicture, formatBytes, headerSize, importKind, isOneNotePackage, preparePicture, runsScript, sniffImage, typeByName,
  type ExportFormat, type ImportKind,
} from './files';
export { mavoApi, setMavoApi, type MavoApi } from './mavo';

/** The replica's page as editor JSON. */
export function readContent(doc: Mavo.MavoDoc): JsonNode {
  return readReplica(doc, getEditorSchema()).doc.toJSON() as JsonNode;
}

/** Replaces the replica's page with editor JSON (the caller commits). */
export function writeContent(doc: Mavo.MavoDoc, json: unknown): void {
  writeReplica(doc, docFromJson(getEditorSchema(), json));
}

/** What the application controller stands on. */
export const editorKit = {
  openMirror: (page: OpenedPage, host: MirrorHost) => PageMirror.open(page, host),
  readContent,
  writeContent,
  get engine() {
    const api = mavoApi();
    return { MavoMap: api.MavoMap, MavoList: api.MavoList, MavoMovableList: api.MavoMovableList, isContainer: api.isContainer };
  },
};

export { defaultEnv, LiveTitles, type EditorEnv, type AttachmentRef } from './env';
export { pageEditorExtensions, notesKeys, dragHandle, autolinkRule, type ExtensionOptions, type KeyOptions, type PageExtensions } from './extensions';
export { pageNodeViews } from './views';
export {
  notesTags, notesFind, notesFlash, refreshTagDecorations, findMatches, findState, setFindQuery, stepFind, selectCurrentMatch,
  blockAtPath, flashBlock, FLASH_MS, type FindState,
} from './decorations';
export {
  blockStyleOf, setBlockStyle, clearFormatting, insertDateTime, applyLink, selectedImage, updateImage, setBlockChecked, tableAction,
  insertTableWithHeader, inTable, setHighlight, unsetHighlight, setTextColor, insertPageLink, insertImage, insertAttachment, editorTick,
  type BlockStyle, type TableAction, type LinkResult, type CommandEditor,
} from './commands';
export {
  BUILTIN_TAGS, TAG_COLOR_CHOICES, TAG_ICON_CHOICES, TAG_ICONS, isToDoKind, tagStyle, tagIconSvg, tagLabel, toggleTag, clearTags, selectionTags,
  type TagDef,
} from './tags';
export { renderStatic, imageBlobs, blockSignatures, changedBlocks, type StaticOptions } from './static';
export {
  fileToNode, insertFiles, pickFiles, attachmentAction, isForeignHtml, pasteForeignHtml, dropPosition, COPY_MARKER,
  type FilesController, type FileEditor, type FileNode,
} from './pageFiles';
export { CursorStore, remoteCursors, textAt, positionOf, CURSOR_LIFETIME_MS, type CursorState, type CursorUser } from './cursors';
