// The details panel of the viewer: author, time taken, place, file name and
// quality of the photo shown.
import { CalendarIcon, FileIcon, ImageIcon, MapPinIcon } from "lucide-react";
import type * as React from "react";
import type { AlbumPhoto } from "@/bridge/forms";
import { Avatar } from "@/components/avatar";
import { useCatalogue } from "@/i18n";
import type { Catalogue } from "@/i18n/catalogue";
import { usePageSettings } from "@/shell/page-settings";
import { formatSize } from "./size";

/** The pixel size of the displayed image, for the photo it was measured on. */
export interface PixelSize {
  photoId: number;
  width: number;
  height: number;
}

export interface Fact {
  key: "author" | "taken" | "place" | "file" | "quality";
  value: string;
  label: string;
}

/** The lines of the panel, in order; place and file name only when known,
 * the pixel size only once measured for this very photo. */
export function photoFacts(photo: AlbumPhoto, measured: PixelSize | null, t: Catalogue, locale: string): Fact[] {
  const d = t.photoDetails;
  const facts: Fact[] = [
    { key: "author", value: photo.authorNickname ?? d.unknownAuthor(photo.authorId), label: d.author },
    {
      key: "taken",
      value:
        photo.captureTime === null
          ? d.noDate
          : new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(new Date(photo.captureTime)),
      label: d.taken,
    },
  ];
  // A coordinate that was not a finite number arrives as null: no place then.
  const [latitude, longitude] = photo.location ?? [null, null];
  if (latitude !== null && longitude !== null) {
    facts.push({ key: "place", value: `${latitude.toFixed(4)}, ${longitude.toFixed(4)}`, label: d.location });
  }
  if (photo.fileName) facts.push({ key: "file", value: photo.fileName, label: d.originalFileName });
  const quality = [d.resolutions[photo.resolution]];
  if (measured !== null && measured.photoId === photo.id) quality.push(`${measured.width} × ${measured.height} px`);
  quality.push(formatSize(photo.size, d.sizeUnits, locale));
  facts.push({ key: "quality", value: quality.join(" · "), label: d.qualityLabel });
  return facts;
}

const icons: Record<Exclude<Fact["key"], "author">, React.ComponentType<{ className?: string }>> = {
  taken: CalendarIcon,
  place: MapPinIcon,
  file: FileIcon,
  quality: ImageIcon,
};

export function PhotoDetails(props: { photo: AlbumPhoto; measured: PixelSize | null }): React.JSX.Element {
  const t = useCatalogue();
  const { formattingLocale } = usePageSettings();
  const facts = photoFacts(props.photo, props.measured, t, formattingLocale);
  return (
    <aside data-testid="photo-details" className="bg-background w-80 shrink-0 overflow-y-auto border-l p-4">
      <h2 className="mb-4 text-lg font-semibold">{t.photoDetails.title}</h2>
      <ul className="flex flex-col gap-4">
        {facts.map((fact) => {
          const Icon = fact.key === "author" ? null : icons[fact.key];
          return (
            <li key={fact.key} data-fact={fact.key} className="flex items-start gap-3">
              {Icon === null ? (
                <Avatar userId={props.photo.authorId} name={props.photo.authorNickname} size="sm" />
              ) : (
                <Icon className="text-muted-foreground mt-0.5 size-5 shrink-0" />
              )}
              <div className="min-w-0">
                <p title={fact.value} className={fact.key === "quality" ? "line-clamp-2 text-sm" : "truncate text-sm"}>
                  {fact.value}
                </p>
                <p className="text-muted-foreground text-xs">{fact.label}</p>
              </div>
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
