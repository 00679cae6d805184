// The folder import: a chosen folder tree of worksites and visits becomes one
// album per worksite in the organisation. The back end scans and imports;
// this dialog shows what the scan found and follows the import's progress.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { channel, open as chooseFolder } from "@/bridge";
import { importExistingFolder, scanImportFolder } from "@/bridge/commands";
import type { ScanImportFolderResult } from "@/bridge/forms";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Progress } from "@/components/ui/progress";
import { useCatalogue } from "@/i18n";
import type { ImportFolderDialogProps } from "@/screens/sidebar/sidebar-content";

export type ScanResult = ScanImportFolderResult;

// The photos an import will handle, failures included.
export function importTotal(scan: ScanResult): number {
  return scan.worksites.reduce((sum, worksite) => sum + worksite.files, 0);
}

// `open` starts one import from the folder choice on; the flow ends (and
// asks to be closed) when the chooser is cancelled, the scan fails, the
// dialog is dismissed or the import has answered.
export function ImportFolderDialog(props: ImportFolderDialogProps): React.JSX.Element {
  const { organisation, encryptionConfigured, open, onOpenChange } = props;
  const t = useCatalogue();
  const [scanned, setScanned] = useState<{ root: string; scan: ScanResult } | null>(null);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState(0);

  // One folder choice per opening, however often the effect runs for it.
  const started = useRef(false);
  const close = useRef(onOpenChange);
  useEffect(() => {
    close.current = onOpenChange;
  });
  useEffect(() => {
    if (!open) {
      started.current = false;
      return;
    }
    if (started.current) return;
    started.current = true;
    void (async () => {
      const root = await chooseFolder({ directory: true, multiple: false, title: t.importFolder.title });
      if (typeof root !== "string") {
        close.current(false);
        return;
      }
      try {
        setScanned({ root, scan: await scanImportFolder({ root }) });
      } catch {
        toast.error(t.importFolder.title, { description: t.importFolder.scanFailed });
        close.current(false);
      }
    })();
  }, [open, t]);

  const finish = () => {
    setScanned(null);
    close.current(false);
  };

  const startImport = async (root: string) => {
    setImporting(true);
    setProgress(0);
    const onProgress = channel<number>((handled) => setProgress(handled));
    try {
      const result = await importExistingFolder({
        root,
        organisationId: organisation.id,
        onProgress,
      });
      // Photos whose date could not be written were skipped: the import did
      // not do all it said it would.
      if (result.failed.length > 0) toast.error(t.importFolder.done(result));
      else toast.success(t.importFolder.done(result));
    } catch (error) {
      toast.error(t.importFolder.importFailed, { description: String(error) });
    } finally {
      onProgress.close();
      setImporting(false);
      finish();
    }
  };

  const scan = scanned?.scan;
  const total = scan === undefined ? 0 : importTotal(scan);
  return (
    <Dialog
      open={scanned !== null}
      onOpenChange={(next) => {
        if (!next && !importing) finish();
      }}
    >
      <DialogContent data-testid="import-folder-dialog" showCloseButton={!importing} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>{t.importFolder.title}</DialogTitle>
          <DialogDescription>{t.importFolder.description(scan?.worksites.length ?? 0)}</DialogDescription>
        </DialogHeader>
        <div className="max-h-72 overflow-y-auto rounded-md border">
          <table className="w-full text-sm">
            <thead className="bg-muted/50 sticky top-0">
              <tr className="text-left">
                <th className="px-3 py-2 font-medium">{t.importFolder.worksite}</th>
                <th className="px-3 py-2 text-right font-medium">{t.importFolder.visits}</th>
                <th className="px-3 py-2 text-right font-medium">{t.importFolder.photos}</th>
              </tr>
            </thead>
            <tbody>
              {scan?.worksites.map((worksite, index) => (
                <tr key={index} className="border-t">
                  <td className="px-3 py-1.5 break-all">{worksite.name}</td>
                  <td className="px-3 py-1.5 text-right tabular-nums">{worksite.visits}</td>
                  <td className="px-3 py-1.5 text-right tabular-nums">{worksite.files}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div className="text-muted-foreground flex flex-col gap-2 text-sm">
          <p>{t.importFolder.organisation(organisation.name)}</p>
          {encryptionConfigured && <p>{t.importFolder.notEncrypted}</p>}
          <p>{t.importFolder.modifiesFiles}</p>
          {importing && (
            <div className="flex items-center gap-3">
              {/* Nothing to handle is all handled: a full bar (a bar's maximum must be above 0). */}
              <Progress
                value={total > 0 ? Math.min(progress, total) : 1}
                max={total > 0 ? total : 1}
                aria-label={t.importFolder.title}
              />
              <span data-testid="import-progress" className="shrink-0 tabular-nums">
                {progress} / {total}
              </span>
            </div>
          )}
          {scan !== undefined && scan.unmatched > 0 && <p>{t.importFolder.unmatched(scan.unmatched)}</p>}
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={importing} onClick={finish}>
            {t.common.cancel}
          </Button>
          <Button
            disabled={importing || scan === undefined || scan.worksites.length === 0}
            onClick={() => scanned !== null && void startImport(scanned.root)}
          >
            {t.importFolder.confirm}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
