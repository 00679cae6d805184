// The screens the shell shows, each wired to the screens it opens.
import { AlbumSettingsScreen as AlbumSettingsView } from "@/screens/album-settings";
import { AlbumMembers } from "@/screens/sharing";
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
export { SettingsScreen } from "@/screens/user-settings";
export { LogsScreen } from "@/screens/logs";

// The album's settings with its members list, which the sharing screens own.
export function AlbumSettingsScreen(props: { album: Album }): React.JSX.Element {
  return <AlbumSettingsView album={props.album} membersSection={AlbumMembers} />;
}
