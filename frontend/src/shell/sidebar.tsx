// The main layout's side-bar frame: open at start, 16rem wide beside the
// content; closed and opened by its toggle or Ctrl+B; below 768 px wide an
// 18rem panel sliding over the content. What the side bar holds is its own
// screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { PanelLeft } from "lucide-react";
import { logoUrl } from "./logo";
import { useMediaQuery } from "./media";

interface SidebarState {
  open: boolean;
  narrow: boolean;
  toggle: () => void;
  setOpen: (open: boolean) => void;
}

const SidebarContext = createContext<SidebarState | null>(null);

export function useSidebar(): SidebarState {
  const state = useContext(SidebarContext);
  if (state === null) throw new Error("Not in SidebarContext");
  return state;
}

// Ctrl+B (on Linux the "Ctrl or Cmd" of other systems is always Ctrl).
export function isSidebarShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey">): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "b";
}

function SidebarHeader(): React.JSX.Element {
  return (
    <div className="flex items-center gap-2 px-3 pt-3">
      <img src={logoUrl} alt="" className="size-6 rounded-md" />
      <span className="font-semibold">Vantro</span>
    </div>
  );
}

// `place` names where the main area is: the narrow panel closes when it
// changes (an item of the panel was chosen).
export function SidebarFrame(props: { sidebar: ReactNode; place: string; children: ReactNode }): React.JSX.Element {
  const narrow = useMediaQuery("(max-width: 767px)");
  // The wide and the narrow side bar keep their own state: the panel starts
  // closed, the wide bar open.
  const [wideOpen, setWideOpen] = useState(true);
  const [panelOpen, setPanelOpen] = useState(false);
  const open = narrow ? panelOpen : wideOpen;
  const setOpen = narrow ? setPanelOpen : setWideOpen;
  const toggle = useCallback(() => setOpen((was) => !was), [setOpen]);

  useEffect(() => setPanelOpen(false), [props.place]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (narrow && panelOpen && event.key === "Escape") {
        setPanelOpen(false);
        return;
      }
      if (!isSidebarShortcut(event)) return;
      event.preventDefault();
      toggle();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggle, narrow, panelOpen]);

  const state = useMemo(() => ({ open, narrow, toggle, setOpen }), [open, narrow, toggle, setOpen]);
  return (
    <SidebarContext.Provider value={state}>
      <div className="flex h-svh w-full overflow-hidden" data-sidebar-state={open ? "open" : "closed"}>
        {narrow ? (
          <>
            {open && (
              <div className="fixed inset-0 z-40 bg-black/50" data-testid="sidebar-backdrop" onClick={() => setOpen(false)} />
            )}
            <aside
              data-testid="sidebar"
              aria-hidden={!open}
              inert={!open}
              className={
                "bg-sidebar text-sidebar-foreground fixed inset-y-0 left-0 z-50 flex w-72 flex-col border-r shadow-lg " +
                "transition-transform duration-200 " +
                (open ? "translate-x-0" : "-translate-x-full")
              }
            >
              <SidebarHeader />
              {props.sidebar}
            </aside>
          </>
        ) : (
          <aside
            data-testid="sidebar"
            aria-hidden={!open}
            inert={!open}
            className={
              "bg-sidebar text-sidebar-foreground flex h-full shrink-0 flex-col overflow-hidden border-r " +
              "transition-[width] duration-200 " +
              (open ? "w-64" : "w-0 border-r-0")
            }
          >
            <div className="flex h-full w-64 flex-col">
              <SidebarHeader />
              {props.sidebar}
            </div>
          </aside>
        )}
        <main className="relative flex h-full min-w-0 flex-1 flex-col overflow-auto p-4">{props.children}</main>
      </div>
    </SidebarContext.Provider>
  );
}

export function SidebarToggle(props: { label: string }): React.JSX.Element {
  const { toggle, open } = useSidebar();
  return (
    <button
      type="button"
      data-testid="sidebar-toggle"
      aria-label={props.label}
      aria-expanded={open}
      onClick={toggle}
      className="hover:bg-accent hover:text-accent-foreground inline-flex size-7 items-center justify-center rounded-md"
    >
      <PanelLeft className="size-4" />
    </button>
  );
}
