// The shared UI kit: components and functions that take no notes state.
import './theme.css';

export { useCompact, useInCompactStrip, isCompact, CompactStripContext, COMPACT_QUERY, FORCE_COMPACT_EVENT } from './compact';
export { BottomSheet, type BottomSheetProps } from './BottomSheet';
export { SheetDialog, type SheetDialogProps } from './SheetDialog';
export { Modal, type ModalProps } from './Modal';
export { PromptDialog, type PromptDialogProps } from './PromptDialog';
export { Popover, type PopoverProps } from './Popover';
export { LanguageSelect, LanguageList } from './LanguageSelect';
export { KitIcon, KIT_ICON_NAMES } from './KitIcon';
export { shortcutOfEvent, normalizeShortcut, formatShortcut, sendShortcut, withShortcut, isApple } from './shortcuts';
export { useShortcuts, dispatchShortcut, type ShortcutEntry, type ShortcutTable } from './useShortcuts';
export { ShortcutHelp, type ShortcutHelpEntry } from './ShortcutHelp';
export { galleryKeyDown } from './gallery';
export { TableSizePicker } from './TableSizePicker';
export { pdfBusy } from './pdfBusy';
export { PdfBusyOverlay } from './PdfBusyOverlay';
export { applyTint, resolveColour, parseHex, DEFAULT_THEME, STANDARD_COLOURS, type ColourValue, type ColourTheme, type ThemeSlot } from './colour';
export { ContextMenu, MenuList, Popup, localisedOption, type MenuItem, type ContextMenuProps } from './menus';
export { RibbonButton, DropdownButton, SplitButton, ParagraphStyleSelect, RibbonRow, RibbonColumn } from './ribbonControls';
export { ColourButton, ColourPanel } from './ColourPicker';
export { Ribbon, openBackstage, OPEN_BACKSTAGE_EVENT, type RibbonProps, type RibbonBackstage, type BackstageView } from './ribbon/Ribbon';
export { prepareTabs, collapseOrder, collapsedWidth, fitCount, type RibbonTab, type RibbonGroup } from './ribbon/model';
export { PrintPanel, PrintChoice, PrintSection, type PrintPanelProps } from './print/PrintPanel';
export { useDeferredDoc } from './print/useDeferredDoc';
export {
  paperInches,
  pdfPaper,
  parseRange,
  applyRange,
  sheetCss,
  sheetHtml,
  standaloneHtml,
  previewZoom,
  pdfFileName,
  PAPER_KEYS,
  type PrintDoc,
  type PdfPaper,
  type Paper,
  type Orientation,
} from './print/sheets';
export { ProblemReporter, problemReporter, REPORT_CONFIG, type ReportHost } from './report/reporter';
export { ReportDialog } from './report/ReportDialog';
export { REPORT_LIMITS } from './report/logic';
