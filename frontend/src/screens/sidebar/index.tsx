// The side bar's content, for the shell's side-bar frame.
export { SidebarContent } from "./sidebar-content";
export { SyncBanner } from "./sync-banner";
export { importOrganisationId } from "./import-entry";
