import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { GenericDialog } from './dialogs';
import type { DialogController, DialogRenderers, DialogSpec } from './dialogTypes';

type Open = (spec: DialogSpec) => void;

const DialogContext = createContext<Open>(() => {});

export function useDialog(): Open {
  return useContext(DialogContext);
}

export interface DialogHostProps {
  controller: DialogController;
  children?: ReactNode;
  /** The dialogs of other areas, by kind. */
  renderers?: DialogRenderers;
  /** Desktop only: the sharing fieldset of the options dialog. */
  desktopOptions?: ReactNode;
  desktop?: boolean;
  version?: string;
}

/** At most one dialog at a time; opening another replaces it. */
export function DialogHost({ controller, children, renderers, desktopOptions, desktop = false, version }: DialogHostProps) {
  const [spec, setSpec] = useState<DialogSpec | null>(null);
  const open = useCallback<Open>((s) => setSpec(s), []);
  const close = useCallback(() => setSpec(null), []);
  const custom = spec ? (renderers?.[spec.kind] as ((s: DialogSpec, c: () => void) => ReactNode) | undefined) : undefined;
  const dialog = useMemo(() => {
    if (!spec) return null;
    if (custom) return custom(spec, close);
    return <GenericDialog key={Math.random()} spec={spec} controller={controller} close={close} desktop={desktop} desktopOptions={desktopOptions} version={version} />;
    // A new descriptor is a new dialog, with fresh fields and focus.
  }, [spec, custom, close, controller, desktop, desktopOptions, version]);
  return (
    <DialogContext.Provider value={open}>
      {children}
      {dialog}
    </DialogContext.Provider>
  );
}
