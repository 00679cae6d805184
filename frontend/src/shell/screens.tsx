// The screens the shell shows. Sign-in, home, the side bar, the album view,
// the album settings, the user's settings and the log viewer are the real
// ones; the download-policy editor is still a stand-in with the same props:
// it shows what the screen is about and a way back, so that the shell's
// routing can be used and tested before that screen exists.
import { useCatalogue } from "@/i18n";
import { AlbumSettingsScreen as AlbumSettingsView } from "@/screens/album-settings";
import { AlbumMembers } from "@/screens/sharing";
import { useLocation } from "./location";
import { SidebarToggle, useSidebar } from "./sidebar";
import type { Album } from "./types";

export { SignInScreen } from "@/screens/signin";
export { HomeScreen } from "@/screens/albums";
export { SidebarContent } from "@/screens/sidebar";
export { AlbumDetailScreen } from "@/screens/album";
export { ShareDialog } from "@/screens/sharing";
export { SettingsScreen } from "@/screens/user-settings";
export { LogsScreen } from "@/screens/logs";

// The album's settings with its members list, which the sharing screens own.
export function AlbumSettingsScreen(props: { album: Album }): React.JSX.Element {
  return <AlbumSettingsView album={props.album} membersSection={AlbumMembers} />;
}

// The side bar's own header holds its toggle while it is open beside the
// content; a screen shows one only when the side bar is closed or a panel.
function ScreenToggle(): React.JSX.Element | null {
  const sidebar = useSidebar();
  return !sidebar.open || sidebar.narrow ? <SidebarToggle label="Toggle side bar" /> : null;
}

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
      <ScreenToggle />
      <h1 className="text-2xl font-semibold">{props.title}</h1>
      {props.back === true && <BackHome />}
    </section>
  );
}

export function DownloadPolicyScreen(): React.JSX.Element {
  return <Placeholder screen="download-policy" title="Download policy" back />;
}
