// The screens the shell shows. The ones below are stand-ins that the real
// screens replace, one export each, with the same props: they show what the
// screen is about and a way back, so that the shell's routing can be used and
// tested before the screens exist.
import { invoke } from "@/bridge";
import { useCatalogue } from "@/i18n";
import { useAlbums } from "./albums";
import { useLocation } from "./location";
import { useTheme } from "./page-settings";
import { progressToast } from "./toasts";
import type { Album } from "./types";

function BackHome(): React.JSX.Element {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  return (
    <button type="button" className="text-primary underline" onClick={() => setLocation({ page: "home" })}>
      {t.common.back}
    </button>
  );
}

function Placeholder(props: { screen: string; title: string; back?: boolean }): React.JSX.Element {
  return (
    <section data-screen={props.screen} className="flex flex-col items-start gap-3">
      <h1 className="text-2xl font-semibold">{props.title}</h1>
      {props.back === true && <BackHome />}
    </section>
  );
}

export function SignInScreen(): React.JSX.Element {
  const t = useCatalogue();
  return (
    <main data-screen="sign-in" className="flex h-svh items-center justify-center">
      <h1 className="text-2xl font-semibold">{t.login.title}</h1>
    </main>
  );
}

export function SidebarContent(): React.JSX.Element {
  const t = useCatalogue();
  const { albums } = useAlbums();
  const { setLocation } = useLocation();
  return (
    <nav className="flex flex-col gap-1 p-2" data-screen="sidebar-content">
      <button type="button" className="text-left" onClick={() => setLocation({ page: "home" })}>
        {t.sidebar.home}
      </button>
      <p className="text-muted-foreground mt-2 text-xs">{t.sidebar.albums}</p>
      {albums.map((album) => (
        <button
          key={album.id}
          type="button"
          data-album-id={album.id}
          className="truncate text-left"
          onClick={() => setLocation({ page: "album-detail", albumId: album.id })}
        >
          {album.caption}
        </button>
      ))}
      <button type="button" className="mt-2 text-left" onClick={() => setLocation({ page: "settings" })}>
        {t.sidebar.settings}
      </button>
    </nav>
  );
}

export function HomeScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { albums } = useAlbums();
  return (
    <section data-screen="home" className="flex flex-col gap-2">
      <h1 className="text-2xl font-semibold">{t.albumGrid.title}</h1>
      <ul>
        {albums.map((album) => (
          <li key={album.id} data-album-id={album.id}>
            {album.caption}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function AlbumDetailScreen(props: { album: Album; photoId?: number }): React.JSX.Element {
  const { setLocation } = useLocation();
  return (
    <section data-screen="album-detail" className="flex flex-col items-start gap-3">
      <h1 className="text-2xl font-semibold">{props.album.caption}</h1>
      <button
        type="button"
        className="text-primary underline"
        onClick={() => setLocation({ page: "album-settings", albumId: props.album.id })}
      >
        {props.album.caption} …
      </button>
      <BackHome />
    </section>
  );
}

export function AlbumSettingsScreen(props: { album: Album }): React.JSX.Element {
  const t = useCatalogue();
  const archive = () =>
    progressToast(invoke("set_album_archived", { album: props.album.id, isArchived: true }), t.albumSettings.archiveToast)
      .catch(() => {});
  return (
    <section data-screen="album-settings" className="flex flex-col items-start gap-3">
      <h1 className="text-2xl font-semibold">{props.album.caption}</h1>
      <button type="button" className="text-primary underline" onClick={archive}>
        {t.albumSettings.archiveAlbum}
      </button>
      <BackHome />
    </section>
  );
}

export function SettingsScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { theme, setTheme } = useTheme();
  const { setLocation } = useLocation();
  return (
    <section data-screen="settings" className="flex flex-col items-start gap-3">
      <h1 className="text-2xl font-semibold">{t.sidebar.settings}</h1>
      <div role="radiogroup" className="flex gap-2">
        {(["light", "dark", "system"] as const).map((choice) => (
          <button
            key={choice}
            type="button"
            role="radio"
            aria-checked={theme === choice}
            className="rounded-md border px-2 py-1 aria-checked:bg-primary aria-checked:text-primary-foreground"
            onClick={() => setTheme(choice)}
          >
            {t.modeToggle[choice]}
          </button>
        ))}
      </div>
      <button type="button" className="text-primary underline" onClick={() => setLocation({ page: "logs" })}>
        Logs
      </button>
      <button type="button" className="text-primary underline" onClick={() => setLocation({ page: "download-policy" })}>
        Download policy
      </button>
      <BackHome />
    </section>
  );
}

export function LogsScreen(): React.JSX.Element {
  return <Placeholder screen="logs" title="Logs" back />;
}

export function DownloadPolicyScreen(): React.JSX.Element {
  return <Placeholder screen="download-policy" title="Download policy" back />;
}
