import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { copyPhotoToClipboard } from "@/bridge/commands";
import { useCatalogue } from "@/i18n";

export const copiedFeedbackMs = 2000;

export interface CopyFeedback {
  // Raised for two seconds after a successful copy.
  copied: boolean;
  // Runs a copy operation and raises the flag when it succeeded; its failure
  // is passed on to the caller.
  run: (copy: () => Promise<unknown>) => Promise<void>;
  copyText: (text: string) => Promise<void>;
}

export function useCopyFeedback(): CopyFeedback {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const run = useCallback(async (copy: () => Promise<unknown>) => {
    await copy();
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, copiedFeedbackMs);
  }, []);

  const copyText = useCallback(
    async (text: string) => {
      try {
        await run(() => navigator.clipboard.writeText(text));
      } catch (error) {
        console.error("copy failed", error);
      }
    },
    [run],
  );

  return { copied, run, copyText };
}

export interface PhotoCopy {
  copying: boolean;
  copied: boolean;
  copyPhoto: (path: string) => Promise<void>;
}

// Puts the photo at a path on the clipboard as an image (the back end does
// it: the page's clipboard cannot write images from local files).
export function usePhotoCopy(): PhotoCopy {
  const t = useCatalogue();
  const { copied, run } = useCopyFeedback();
  const [copying, setCopying] = useState(false);

  const copyPhoto = useCallback(
    async (path: string) => {
      setCopying(true);
      try {
        await run(() => copyPhotoToClipboard({ path }));
      } catch (error) {
        console.error("copy photo failed", error);
        toast.error(t.photoViewer.copyFailed, { description: String(error) });
      } finally {
        setCopying(false);
      }
    },
    [run, t],
  );

  return { copying, copied, copyPhoto };
}
