// The event log section: a button opening a dialog that reloads the album's
// history every time it opens.
import { useRef, useState } from "react";
import { listAlbumEvents } from "@/bridge/commands";
import type { AlbumPhoto } from "@/bridge/forms";
import { PhotoImage } from "@/components/photo-image";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import { useCatalogue } from "@/i18n";
import { usePageSettings } from "@/shell/page-settings";
import type { Album } from "@/shell/types";
import { eventPhotoId, eventSentence } from "./events";
import type { AlbumEvent } from "@/bridge/forms";

interface LogState {
  events: AlbumEvent[] | null;
  failed: boolean;
}

export function EventLogSection(props: { album: Album; photos: AlbumPhoto[] }): React.JSX.Element {
  const t = useCatalogue();
  const [open, setOpen] = useState(false);
  const [log, setLog] = useState<LogState>({ events: null, failed: false });
  // Each opening's load; an answer from an earlier one is dropped.
  const latest = useRef(0);

  const openLog = () => {
    setOpen(true);
    latest.current += 1;
    const load = latest.current;
    listAlbumEvents({ albumId: props.album.id }).then(
      (events) => {
        if (load === latest.current) setLog({ events, failed: false });
      },
      (error: unknown) => {
        console.error("Unable to load album events", error);
        if (load === latest.current) setLog((current) => ({ ...current, failed: true }));
      },
    );
  };

  return (
    <section className="flex flex-col items-start gap-2">
      <h2 className="text-lg font-semibold">{t.albumEvents.title}</h2>
      <p className="text-muted-foreground text-sm">{t.albumEvents.description}</p>
      <Button variant="outline" onClick={openLog}>
        {t.albumEvents.open}
      </Button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent data-testid="event-log" className="flex h-[75vh] flex-col sm:max-w-2xl">
          <DialogHeader>
            <DialogTitle>{t.albumEvents.title}</DialogTitle>
            {props.album.webId !== null ? (
              <DialogDescription>{t.albumEvents.albumId(props.album.webId)}</DialogDescription>
            ) : (
              <DialogDescription className="sr-only">{t.albumEvents.description}</DialogDescription>
            )}
          </DialogHeader>
          <EventList log={log} photos={props.photos} />
        </DialogContent>
      </Dialog>
    </section>
  );
}

function EventList(props: { log: LogState; photos: AlbumPhoto[] }): React.JSX.Element {
  const t = useCatalogue();
  const { formattingLocale } = usePageSettings();
  const { events, failed } = props.log;
  if (failed) return <p className="text-destructive">{t.albumEvents.loadFailed}</p>;
  if (events === null) return <Spinner data-testid="event-log-loading" className="mx-auto size-6" />;
  if (events.length === 0) return <p className="text-muted-foreground">{t.albumEvents.empty}</p>;

  const byId = new Map(props.photos.map((photo) => [photo.id, photo]));
  const when = new Intl.DateTimeFormat(formattingLocale, { dateStyle: "medium", timeStyle: "short" });
  return (
    <ol className="min-h-0 flex-1 overflow-y-auto">
      {events.map((event, index) => {
        const id = eventPhotoId(event);
        const photo = id === null ? undefined : byId.get(id);
        return (
          <li key={index} data-event-type={event.type} className="flex items-center gap-3 border-b py-2 last:border-b-0">
            {photo !== undefined && (
              <PhotoImage
                photo={photo}
                thumbnailOnly
                alt=""
                data-testid="event-thumbnail"
                className="size-10 shrink-0 rounded object-cover"
              />
            )}
            <div className="flex min-w-0 flex-col">
              <span data-sentence className="break-words whitespace-pre-line">{eventSentence(t, event)}</span>
              <time dateTime={event.time} className="text-muted-foreground text-xs">
                {when.format(new Date(event.time))}
              </time>
            </div>
          </li>
        );
      })}
    </ol>
  );
}
