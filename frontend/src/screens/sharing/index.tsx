// Sharing an album and its members.
export { ShareDialog } from "./share-dialog";
export { AlbumMembers, mayRemoveMembers } from "./members";
