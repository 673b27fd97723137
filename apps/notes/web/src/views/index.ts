import './views.css';
// The notebook views: the frame, navigation, the page and the side views.
export { AppFrame, type AppFrameProps } from './AppFrame';
export { NavigationPane, type NavigationPaneProps } from './NavigationPane';
export { PageView, PageTitleInput, type PageViewProps } from './PageView';
export { TaskList } from './TaskList';
export { RecycleBin } from './RecycleBin';
export { TreeDrag, clampWidth, sectionMark, treeDropTarget, pageDropTarget, importableFiles, type TreeDragState, type DropMark } from './navLogic';
export { groupTasks, taskTagIds, type TaskGroup } from './taskGroups';
export { countWords, routedPage } from './frameLogic';
export { drawTab, useDrawTab, asCanvasMirror, InkIcon, type DrawTabContext } from './DrawTab';
export { CanvasToolState, canvasToolState, useCanvasTools, type CanvasTool, type CanvasToolSnapshot } from './canvasTools';
