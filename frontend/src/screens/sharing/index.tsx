// Sharing an album and its members.
export { ShareDialog, type ShareDialogProps } from "./share-dialog";
export { AlbumMembers, mayRemoveMembers, type AlbumMember } from "./members";
