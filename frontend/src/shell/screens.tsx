// The screens the shell shows. Sign-in, home, the side bar, the album view
// and the album settings are the real ones; the user's settings screens are
// still stand-ins with the same props: they show what the screen is about
// and a way back, so that the shell's routing can be used and tested before
// those screens exist.
import { useCatalogue } from "@/i18n";
import { AlbumSettingsScreen as AlbumSettingsView } from "@/screens/album-settings";
import { AlbumMembers } from "@/screens/sharing";
import { useLocation } from "./location";
import { useTheme } from "./page-settings";
import { SidebarToggle, useSidebar } from "./sidebar";
import type { Album } from "./types";

export { SignInScreen } from "@/screens/signin";
export { HomeScreen } from "@/screens/albums";
// The side bar with the folder import its entry opens, and the
// download-policy editor.
import { ImportFolderDialog } from "@/screens/import-folder";
import { SidebarContent as SidebarContentView } from "@/screens/sidebar";
export function SidebarContent(): React.JSX.Element {
  return <SidebarContentView importDialog={ImportFolderDialog} />;
}
export { DownloadPolicyScreen } from "@/screens/download-policy";
export { AlbumDetailScreen } from "@/screens/album";
export { ShareDialog } from "@/screens/sharing";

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

export function SettingsScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { theme, setTheme } = useTheme();
  const { setLocation } = useLocation();
  return (
    <section data-screen="settings" className="flex flex-col items-start gap-3">
      <ScreenToggle />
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

