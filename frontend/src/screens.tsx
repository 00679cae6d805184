// The screens the shell shows, each wired to the screens it opens. It sits
// above both: the shell and the screens import nothing from here but App.
import { AlbumSettingsScreen as AlbumSettingsView } from "@/screens/album-settings";
import { AlbumMembers } from "@/screens/sharing";
import type { Album } from "@/shell/types";

export { SignInScreen } from "@/screens/signin";
export { HomeScreen } from "@/screens/home";
// The side bar with the folder import its entry opens, and the
// download-policy editor.
import { ImportFolderDialog } from "@/screens/import-folder";
import { SidebarContent as SidebarContentView } from "@/screens/sidebar";
export function SidebarContent(): React.JSX.Element {
  return <SidebarContentView importDialog={ImportFolderDialog} />;
}
export { DownloadPolicyScreen } from "@/screens/download-policy";
export { AlbumDetailScreen } from "@/screens/album-detail";
export { ShareDialog } from "@/screens/sharing";
export { SettingsScreen } from "@/screens/settings";
export { LogsScreen } from "@/screens/logs";

// The album's settings with its members list, which the sharing screens own.
export function AlbumSettingsScreen(props: { album: Album }): React.JSX.Element {
  return <AlbumSettingsView album={props.album} membersSection={AlbumMembers} />;
}
