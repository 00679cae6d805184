// Deleting photos for every member, one after the other; the first failure
// stops the rest. Used by the toolbar and by the viewer.
import { toast } from "sonner";
import * as program from "@/bridge/commands";
import { ConfirmDialog } from "@/components/busy-dialog";
import { useCatalogue } from "@/i18n";
import type { Catalogue } from "@/i18n/catalogue";

/** Deletes the photos in order; returns how many went before a failure. */
export async function deleteForEveryone(albumId: number, photoIds: readonly number[], t: Catalogue): Promise<number> {
  let deleted = 0;
  for (const file of photoIds) {
    try {
      await program.deleteForEveryone({ album: albumId, file });
    } catch (error) {
      console.error("delete photo failed", error);
      toast.error(t.photoViewer.deleteFailed(photoIds.length), { description: String(error) });
      return deleted;
    }
    deleted += 1;
  }
  return deleted;
}

export function DeleteDialog(props: {
  albumId: number;
  photoIds: readonly number[];
  open: boolean;
  onOpenChange: (open: boolean) => void;
}): React.JSX.Element {
  const t = useCatalogue();
  const count = props.photoIds.length;
  return (
    <ConfirmDialog
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={t.photoViewer.deleteDialogTitle(count)}
      description={t.photoViewer.deleteDialogDescription(count)}
      cancelLabel={t.common.cancel}
      confirmLabel={t.photoViewer.deleteForEveryone}
      destructive
      onConfirm={() => deleteForEveryone(props.albumId, props.photoIds, t)}
    />
  );
}
