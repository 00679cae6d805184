import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useCatalogue } from "@/i18n";
import type { ProgressToast } from "@/i18n/catalogue";

export interface SaveOnExit<T> {
  // Undefined until the load has answered (and for good when it failed).
  value: T | undefined;
  // Merges a partial record into the edited value.
  edit: (changes: Partial<T>) => void;
  // Saves the edits now, as leaving would, for a screen about to be replaced
  // by other means (a page reload); true once saved or when there was nothing
  // to save, false when the save failed (its toast says so, and the edits
  // count as unsaved again).
  saveNow: () => Promise<boolean>;
}

// The settings screens' editor: loads once when shown, keeps the user's
// edits in memory and saves them only when the screen is left, and only when
// they differ from what was loaded (compared as JSON, so an edit that puts
// back the loaded value saves nothing).
export function useSaveOnExit<T extends object>(
  load: () => Promise<T>,
  save: (value: T) => Promise<unknown>,
  texts: ProgressToast,
): SaveOnExit<T> {
  const t = useCatalogue();
  const [value, setValue] = useState<T | undefined>(undefined);
  const loaded = useRef<T | undefined>(undefined);
  const edited = useRef<T | undefined>(undefined);
  // The newest save function and texts, for the save that runs on leaving.
  const onLeave = useRef({ save, texts });
  useEffect(() => {
    onLeave.current = { save, texts };
  });

  // Starts the save of the edits when they differ from what was loaded (or
  // last saved); null when there is nothing to save.
  const startSave = useRef((): Promise<unknown> | null => {
    const current = edited.current;
    if (current === undefined || JSON.stringify(current) === JSON.stringify(loaded.current)) return null;
    // Saving again after this must not send the same edit twice.
    const before = loaded.current;
    loaded.current = current;
    const { save: saveNow, texts: notices } = onLeave.current;
    const work = saveNow(current);
    toast.promise(work, notices);
    return work.catch((error: unknown) => {
      if (loaded.current === current) loaded.current = before;
      throw error;
    });
  }).current;

  // Load once per showing; the load function is deliberately not a dependency.
  const firstLoad = useRef(load);
  useEffect(() => {
    let left = false;
    firstLoad.current().then(
      (answer) => {
        if (left) return;
        loaded.current = answer;
        edited.current = answer;
        setValue(answer);
      },
      (error: unknown) => console.error("Unable to load settings", error),
    );
    return () => {
      left = true;
      // The toast reports a failure; nothing else is left to do with it.
      startSave()?.catch(() => {});
    };
  }, [startSave]);

  const edit = useCallback(
    (changes: Partial<T>) => {
      const current = edited.current;
      if (current === undefined) {
        toast.error(null, { description: t.saveOnExit.notLoaded });
        return;
      }
      const next = { ...current, ...changes };
      edited.current = next;
      setValue(next);
    },
    [t],
  );

  const saveNow = useCallback(async () => {
    try {
      await startSave();
      return true;
    } catch {
      return false;
    }
  }, [startSave]);

  return { value, edit, saveNow };
}
