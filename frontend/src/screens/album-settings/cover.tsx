// The album cover: a picture, or a button opening the picker of the album's
// photos when the album lets the user change its cover.
import { Check, Pencil } from "lucide-react";
import { useState } from "react";
import type { AlbumPhoto } from "@/bridge/forms";
import { PhotoImage, type PhotoReference } from "@/components/photo-image";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/components/ui/utils";
import { useCatalogue } from "@/i18n";

export interface CoverProps {
  cover: PhotoReference | null;
  photos: AlbumPhoto[];
  editable: boolean;
  onPick: (photo: AlbumPhoto) => void;
}

export function Cover(props: CoverProps): React.JSX.Element {
  const t = useCatalogue();
  const [picking, setPicking] = useState(false);
  const face = (
    <>
      {props.cover !== null ? (
        <PhotoImage photo={props.cover} alt="" className="size-full object-cover" />
      ) : (
        <span className="text-muted-foreground flex size-full items-center justify-center p-4 text-center text-sm">
          {t.albumSettings.noCover}
        </span>
      )}
    </>
  );
  const frame = "bg-muted relative aspect-square w-full overflow-hidden rounded-3xl shadow-lg";
  if (!props.editable) {
    return (
      <div data-testid="album-cover" className={frame}>
        {face}
      </div>
    );
  }
  return (
    <>
      <button
        type="button"
        data-testid="album-cover"
        aria-label={t.albumSettings.editCoverAriaLabel}
        onClick={() => setPicking(true)}
        className={cn(frame, "group focus-visible:ring-ring outline-none focus-visible:ring-[3px]")}
      >
        {face}
        <span
          aria-hidden
          className="absolute inset-0 flex items-end justify-center bg-black/40 pb-4 opacity-100 transition-opacity sm:bg-black/0 sm:opacity-0 sm:group-hover:bg-black/40 sm:group-hover:opacity-100 sm:group-focus-visible:bg-black/40 sm:group-focus-visible:opacity-100"
        >
          <span className="flex items-center gap-1.5 rounded-full bg-black/70 px-3 py-1 text-sm font-medium text-white">
            <Pencil className="size-3.5" />
            {t.albumSettings.editCover}
          </span>
        </span>
      </button>
      <CoverPicker
        open={picking}
        onOpenChange={setPicking}
        photos={props.photos}
        currentPath={props.cover?.path ?? null}
        onPick={(photo) => {
          props.onPick(photo);
          setPicking(false);
        }}
      />
    </>
  );
}

function CoverPicker(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  photos: AlbumPhoto[];
  currentPath: string | null;
  onPick: (photo: AlbumPhoto) => void;
}): React.JSX.Element {
  const t = useCatalogue();
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent data-testid="cover-picker" className="flex h-[75vh] flex-col sm:max-w-4xl">
        <DialogHeader>
          <DialogTitle>{t.albumSettings.coverPickerTitle}</DialogTitle>
          <DialogDescription>{t.albumSettings.coverPickerDescription}</DialogDescription>
        </DialogHeader>
        {props.photos.length === 0 ? (
          <p className="text-muted-foreground">{t.albumSettings.noPhotos}</p>
        ) : (
          <div className="grid min-h-0 flex-1 auto-rows-min grid-cols-[repeat(auto-fill,minmax(min(12rem,100%),1fr))] gap-1 overflow-y-auto">
            {props.photos.map((photo) => {
              const current = photo.path === props.currentPath;
              return (
                <button
                  key={photo.id}
                  type="button"
                  data-photo-id={photo.id}
                  data-current={current}
                  aria-label={t.albumSettings.useAsCoverAriaLabel}
                  aria-pressed={current}
                  onClick={() => props.onPick(photo)}
                  className="focus-visible:ring-ring relative aspect-square overflow-hidden outline-none focus-visible:ring-[3px]"
                >
                  <PhotoImage photo={photo} thumbnailOnly alt="" className="size-full object-cover" />
                  {current && (
                    <>
                      <span aria-hidden className="ring-primary pointer-events-none absolute inset-0 ring-4 ring-inset" />
                      <span
                        aria-hidden
                        data-testid="current-cover-tick"
                        className="bg-primary text-primary-foreground absolute right-2 bottom-2 flex size-6 items-center justify-center rounded-full"
                      >
                        <Check className="size-4" />
                      </span>
                    </>
                  )}
                </button>
              );
            })}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
