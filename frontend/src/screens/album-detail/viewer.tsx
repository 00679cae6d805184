// The photo viewer over the album view: the stored photo with zoom and pan,
// neighbours, copy, delete, and the details panel.
import { useEffect, useRef, useState } from "react";
import {
  CheckIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  CopyIcon,
  InfoIcon,
  RotateCcwIcon,
  Trash2Icon,
  XIcon,
  ZoomInIcon,
  ZoomOutIcon,
} from "lucide-react";
import { fileUrl } from "@/bridge";
import type { AlbumPhoto } from "@/bridge/forms";
import { usePhotoCopy } from "@/components/copy";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";

import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import type { Album } from "@/shell/types";
import { DeleteDialog } from "./delete-dialog";
import { PhotoDetails, type PixelSize } from "./details";
import { viewerAction } from "./viewer-keys";
import { ZoomView, type ZoomHandle } from "./zoom-view";

export const minZoom = 1;
export const maxZoom = 8;
export const zoomStep = 0.5;
const zoomLimits = { min: minZoom, max: maxZoom };

function IconButton(props: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
  active?: boolean;
  className?: string;
}): React.JSX.Element {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant={props.active === true ? "secondary" : "ghost"}
          size="icon-sm"
          aria-label={props.label}
          aria-pressed={props.active}
          onClick={props.onClick}
          className={props.className}
        >
          {props.children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{props.label}</TooltipContent>
    </Tooltip>
  );
}

export function PhotoViewer(props: { album: Album; photos: readonly AlbumPhoto[]; photoId: number }): React.JSX.Element | null {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const { album, photos, photoId } = props;
  const index = photos.findIndex((photo) => photo.id === photoId);
  const photo = photos[index];
  const previous = index > 0 ? photos[index - 1] : undefined;
  const next = index >= 0 ? photos[index + 1] : undefined;
  const canDelete = !album.forbiddenCommands.includes("Delete");

  const [details, setDetails] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [scale, setScale] = useState(1);
  const [measured, setMeasured] = useState<PixelSize | null>(null);
  const zoom = useRef<ZoomHandle | null>(null);
  const { copying, copied, copyPhoto } = usePhotoCopy();

  const close = () => setLocation({ page: "album-detail", albumId: album.id });
  const show = (target: AlbumPhoto | undefined) => {
    if (target !== undefined) setLocation({ page: "album-detail", albumId: album.id, photoId: target.id });
  };

  // Deleted, filtered out or never there: back to the album.
  const missing = photo === undefined;
  useEffect(() => {
    if (missing) setLocation({ page: "album-detail", albumId: album.id });
  }, [missing, album.id, setLocation]);

  // Each photo opens unzoomed (its zoom view is rebuilt).
  useEffect(() => setScale(1), [photoId]);

  // The free width changed: centre again at the current scale.
  useEffect(() => zoom.current?.centre(), [details]);

  const actions = useRef<Record<string, () => void>>({});
  actions.current = {
    close,
    previous: () => show(previous),
    next: () => show(next),
    copy: () => photo !== undefined && void copyPhoto(photo.path),
    details: () => setDetails((open) => !open),
    zoomIn: () => zoom.current?.zoomIn(zoomStep, 300),
    zoomOut: () => zoom.current?.zoomOut(zoomStep, 300),
    reset: () => zoom.current?.reset(200),
  };
  useEffect(() => {
    if (deleteOpen) return;
    const onKey = (event: KeyboardEvent) => {
      // A focused control that took the key (the zoom slider moves by the
      // arrow keys) keeps it: the viewer's keys are the rest.
      if (event.defaultPrevented) return;
      const action = viewerAction(event);
      if (action === null) return;
      event.preventDefault();
      actions.current[action]?.();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [deleteOpen]);

  if (photo === undefined) return null;

  return (
    <div data-testid="photo-viewer" className="bg-background fixed inset-0 z-40 flex">
      <div className="relative min-w-0 flex-1">
        <ZoomView key={photo.id} ref={zoom} limits={zoomLimits} onScale={setScale}>
          <img
            src={fileUrl(photo.path)}
            alt={photo.path}
            className="size-full object-contain"
            onLoad={(event) =>
              setMeasured({
                photoId: photo.id,
                width: event.currentTarget.naturalWidth,
                height: event.currentTarget.naturalHeight,
              })
            }
          />
        </ZoomView>

        <div className="bg-background absolute right-2 top-2 flex items-center gap-1 rounded-md p-1">
          <IconButton label={t.photoViewer.details} active={details} onClick={() => setDetails((open) => !open)}>
            <InfoIcon />
          </IconButton>
          <IconButton label={t.photoViewer.copyImage} onClick={() => void copyPhoto(photo.path)}>
            {copying ? <Spinner /> : copied ? <CheckIcon /> : <CopyIcon />}
          </IconButton>
          {canDelete && (
            <IconButton label={t.photoViewer.delete} onClick={() => setDeleteOpen(true)}>
              <Trash2Icon />
            </IconButton>
          )}
          <Button variant="ghost" size="icon-sm" aria-label={t.common.close} onClick={close}>
            <XIcon />
          </Button>
        </div>

        {previous !== undefined && (
          <IconButton label={t.photoViewer.previous} onClick={() => show(previous)} className="absolute left-2 top-1/2 -translate-y-1/2">
            <ChevronLeftIcon />
          </IconButton>
        )}
        {next !== undefined && (
          <IconButton label={t.photoViewer.next} onClick={() => show(next)} className="absolute right-2 top-1/2 -translate-y-1/2">
            <ChevronRightIcon />
          </IconButton>
        )}

        <div className="bg-background absolute bottom-2 left-1/2 flex -translate-x-1/2 items-center gap-2 rounded-md p-1">
          <IconButton label={t.photoViewer.zoomOut} onClick={() => actions.current.zoomOut?.()}>
            <ZoomOutIcon />
          </IconButton>
          <Slider
            aria-label={t.photoViewer.zoomLevel}
            className="w-40"
            min={minZoom}
            max={maxZoom}
            step={0.1}
            value={[scale]}
            onValueChange={([value]) => value !== undefined && zoom.current?.zoomTo(value)}
          />
          <IconButton label={t.photoViewer.zoomIn} onClick={() => actions.current.zoomIn?.()}>
            <ZoomInIcon />
          </IconButton>
          <IconButton label={t.photoViewer.resetZoom} onClick={() => actions.current.reset?.()}>
            <RotateCcwIcon />
          </IconButton>
        </div>
      </div>
      {details && <PhotoDetails photo={photo} measured={measured} />}
      <DeleteDialog albumId={album.id} photoIds={[photo.id]} open={deleteOpen} onOpenChange={setDeleteOpen} />
    </div>
  );
}

