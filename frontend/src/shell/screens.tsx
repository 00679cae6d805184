// The screens the shell shows. The ones below are stand-ins that the real
// screens replace, one export each, with the same props: they show what the
// screen is about and a way back, so that the shell's routing can be used and
// tested before the screens exist.
import { useCatalogue } from "@/i18n";
import { useAlbums } from "./albums";
import { useLocation } from "./location";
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
  return <Placeholder screen="album-detail" title={props.album.caption} back />;
}

export function AlbumSettingsScreen(props: { album: Album }): React.JSX.Element {
  return <Placeholder screen="album-settings" title={props.album.caption} back />;
}

export function SettingsScreen(): React.JSX.Element {
  const t = useCatalogue();
  return <Placeholder screen="settings" title={t.sidebar.settings} back />;
}

export function LogsScreen(): React.JSX.Element {
  return <Placeholder screen="logs" title="Logs" back />;
}

export function DownloadPolicyScreen(): React.JSX.Element {
  return <Placeholder screen="download-policy" title="Download policy" back />;
}
