import { useState } from "react";
import type * as React from "react";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "./ui/alert-dialog";
import { useOpenedOnce } from "./opened-once";
import { Button } from "./ui/button";
import { Spinner } from "./ui/spinner";

/** Wraps a dialog's open-change handler so that it cannot be closed (escape,
 * outside click, close button) while its action runs. */
export function guardClose(busy: boolean, onOpenChange: (open: boolean) => void): (open: boolean) => void {
  return (open) => {
    if (!open && busy) return;
    onOpenChange(open);
  };
}

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: React.ReactNode;
  description: React.ReactNode;
  confirmLabel: React.ReactNode;
  cancelLabel: React.ReactNode;
  destructive?: boolean;
  // The action; the dialog closes once it has settled, whatever its outcome
  // (the action reports its own failure, usually through a toast), or, with
  // keepOpenOnFailure, only once it has succeeded, so that it can be tried
  // again.
  onConfirm: () => Promise<unknown>;
  keepOpenOnFailure?: boolean;
  testId?: string;
}

// The confirmation of a destructive or slow action (delete, archive, restore,
// remove a member): while the action runs both buttons are disabled and the
// dialog ignores every request to close.
export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  confirmLabel,
  cancelLabel,
  destructive = false,
  onConfirm,
  keepOpenOnFailure = false,
  testId,
}: ConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const opened = useOpenedOnce(open);
  const guarded = guardClose(busy, onOpenChange);

  const confirm = async () => {
    setBusy(true);
    let succeeded = false;
    try {
      await onConfirm();
      succeeded = true;
    } catch {
      // Reported by the action itself.
    } finally {
      setBusy(false);
      if (succeeded || !keepOpenOnFailure) onOpenChange(false);
    }
  };

  if (!opened) return null;
  return (
    <AlertDialog open={open} onOpenChange={guarded}>
      <AlertDialogContent data-testid={testId} onEscapeKeyDown={(event) => busy && event.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => guarded(false)}>
            {cancelLabel}
          </Button>
          <Button variant={destructive ? "destructive" : "default"} disabled={busy} onClick={() => void confirm()}>
            {busy && <Spinner />}
            {confirmLabel}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
