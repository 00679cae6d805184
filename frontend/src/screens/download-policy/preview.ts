import { useEffect, useState } from "react";
import { previewDownloadPolicy } from "@/bridge/commands";
import type { PolicySample } from "@/bridge/forms";

// What the newest answered preview said: nothing before the first answer,
// then where the sample would be stored, that it would not be stored, or
// the script's error text.
export type Preview =
  | { kind: "pending" }
  | { kind: "path"; path: string }
  | { kind: "notSaved" }
  | { kind: "error"; text: string };

// Typing a word must not send one preview per keystroke.
export const previewDelayMs = 300;

// Runs the policy on the sample once the inputs have been still for the
// delay. Each change cancels the waiting call and marks every earlier call
// stale, so a slow answer never replaces a newer one. Nothing runs until the
// script and the root are loaded.
export function usePolicyPreview(code: string | undefined, root: string | undefined, sample: PolicySample): Preview {
  const [preview, setPreview] = useState<Preview>({ kind: "pending" });
  useEffect(() => {
    if (code === undefined || root === undefined) return;
    let stale = false;
    const timer = setTimeout(() => {
      previewDownloadPolicy({ code, root, sample }).then(
        (path) => {
          if (!stale) setPreview(path === null ? { kind: "notSaved" } : { kind: "path", path });
        },
        (error: unknown) => {
          if (!stale) setPreview({ kind: "error", text: String(error) });
        },
      );
    }, previewDelayMs);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [code, root, sample]);
  return preview;
}
