// One square tile of the grid: the photo, its check box, its author and the
// copy button that takes the author's place on hover.
import { memo, useDeferredValue, useState } from "react";
import type * as React from "react";
import { CheckIcon, CopyIcon } from "lucide-react";
import { Avatar } from "@/components/avatar";
import type { AlbumPhoto } from "@/bridge/forms";
import { usePhotoCopy } from "@/components/copy";
import { PhotoImage } from "@/components/photo-image";
import { checkboxClassName, checkboxIndicatorClassName } from "@/components/ui/checkbox";
import { Spinner } from "@/components/ui/spinner";
import { cn } from "@/components/ui/utils";
import { useCatalogue } from "@/i18n";
import { useHeld, type ScrollHold } from "./scroll-hold";

export interface TileProps {
  photo: AlbumPhoto;
  edge: number;
  selected: boolean;
  // Any photo of the grid is selected: check boxes and gradients stay shown.
  anySelected: boolean;
  dragging: boolean;
  thumbnailOnly: boolean;
  onClick: (photo: AlbumPhoto, event: React.MouseEvent) => void;
  onCheck: (photo: AlbumPhoto, shift: boolean) => void;
  onDragOut: (photo: AlbumPhoto) => void;
  // The grid's scroll hold: a tile mounted during a scroll stays light until
  // it is let go.
  hold: ScrollHold;
}

const tileCheck = cn(
  checkboxClassName,
  "absolute left-2 top-2 border-white bg-black/20 opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
);
const tileCheckShown = cn(tileCheck, "opacity-100");

// The image's classes by selected and dragged, made once rather than merged
// again for every tile a scroll mounts.
const imageClass = "size-full cursor-pointer rounded-sm object-cover transition-transform duration-150";
const imageClasses = [
  cn(imageClass),
  cn(imageClass, "scale-90"),
  cn(imageClass, "opacity-50"),
  cn(imageClass, "scale-90", "opacity-50"),
] as const;

// The tile's size, shared by the tiles of one edge.
let edgeStyle: { width: number; height: number } = { width: 0, height: 0 };
function sizeOf(edge: number): { width: number; height: number } {
  if (edgeStyle.width !== edge) edgeStyle = { width: edge, height: edge };
  return edgeStyle;
}

export const Tile = memo(function Tile(props: TileProps) {
  const { photo, selected } = props;
  // A fling mounts some fifty tiles in one frame; the photo and its handlers
  // come in that frame, the check box, author and copy button in a render
  // of their own that React may spread over the next frames and drop when
  // the tile scrolls away first.
  // Mounted during a scroll: no image load (unless prefetched) and no
  // dressing until the scroll settles, at the latest a quarter second on;
  // it is then dressed in the same render as its image starts.
  const held = useHeld(props.hold);
  const [mountedHeld] = useState(held !== false);
  const dressed = useDeferredValue(true, mountedHeld ? undefined : false);
  // The copy button shows only under the pointer: its icon is drawn from the
  // first hover on, not for every tile a scroll mounts.
  const [hovered, setHovered] = useState(false);
  return (
    <div
      data-photo-id={photo.id}
      onPointerEnter={hovered ? undefined : () => setHovered(true)}
      data-selected={selected}
      className="group relative shrink-0 overflow-hidden"
      style={sizeOf(props.edge)}
      onDragStart={(event) => {
        // The browser's own drag would carry the image's URL; the program
        // drags the photos out as files instead.
        event.preventDefault();
        props.onDragOut(photo);
      }}
    >
      <PhotoImage
        photo={photo}
        thumbnailOnly={props.thumbnailOnly}
        held={held !== false}
        holdPrefetched={held === "all"}
        alt={photo.path}
        onClick={(event) => props.onClick(photo, event)}
        className={imageClasses[(selected ? 1 : 0) + (props.dragging ? 2 : 0)]}
      />
      {dressed && held === false && (
        <TileChrome photo={photo} selected={selected} anySelected={props.anySelected} hovered={hovered} onCheck={props.onCheck} />
      )}
    </div>
  );
});

interface TileChromeProps {
  photo: AlbumPhoto;
  selected: boolean;
  anySelected: boolean;
  hovered: boolean;
  onCheck: TileProps["onCheck"];
}

// The top gradient, shown on hover and while any photo is selected. A tile
// makes it only once it could show (the first hover or selection), and then
// keeps it: an invisible gradient on every tile a scroll brings cost each of
// them its style, its own opacity layer and its paint. It fades in from its
// starting style on that first show as it does on every later one.
const tileGradient =
  "pointer-events-none absolute inset-x-0 top-0 h-12 bg-gradient-to-b from-black/50 to-transparent opacity-0 transition-opacity group-hover:opacity-100 starting:opacity-0";
const tileGradientShown = cn(tileGradient, "opacity-100");

const TileChrome = memo(function TileChrome(props: TileChromeProps) {
  const t = useCatalogue();
  const { photo, selected, anySelected } = props;
  const { copying, copied, copyPhoto } = usePhotoCopy();
  const copyHeld = copying || copied;
  const [gradientMade, setGradientMade] = useState(false);
  if (!gradientMade && (props.hovered || anySelected)) setGradientMade(true);
  return (
    <>
      {!selected && gradientMade && <div className={anySelected ? tileGradientShown : tileGradient} />}
      {/* The shared check box's markup and keys without its primitive: the
          primitive sets state from its own ref on mount, so every tile that
          scrolled in rendered twice. */}
      <button
        type="button"
        role="checkbox"
        aria-checked={selected}
        aria-label={t.albumDetail.selectPhoto}
        data-slot="checkbox"
        data-state={selected ? "checked" : "unchecked"}
        value="on"
        onKeyDown={(event) => {
          // A check box answers Space only, as the primitive's do.
          if (event.key === "Enter") event.preventDefault();
        }}
        onClick={(event) => {
          event.preventDefault();
          event.stopPropagation();
          props.onCheck(photo, event.shiftKey);
        }}
        className={anySelected ? tileCheckShown : tileCheck}
      >
        {selected && (
          <span data-state="checked" className={cn(checkboxIndicatorClassName, "pointer-events-none")}>
            <CheckIcon className="size-3.5" />
          </span>
        )}
      </button>
      <div className="absolute right-2 top-2">
        <Avatar
          userId={photo.authorId}
          name={photo.authorNickname}
          size="sm"
          className={cn(copyHeld ? "hidden" : "group-hover:hidden")}
        />
        <button
          type="button"
          aria-label={t.photoViewer.copyImage}
          onClick={(event) => {
            event.stopPropagation();
            void copyPhoto(photo.path);
          }}
          className={cn(
            "size-6 items-center justify-center rounded-full bg-black/50 text-white hover:bg-black/70",
            copyHeld ? "flex" : "hidden group-hover:flex",
          )}
        >
          {copying ? (
            <Spinner className="size-3.5" />
          ) : copied ? (
            <CheckIcon className="size-3.5" />
          ) : (
            props.hovered && <CopyIcon className="size-3.5" />
          )}
        </button>
      </div>
    </>
  );
});
