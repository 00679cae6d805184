// The home screen and the add-or-join dialog.
export { HomeScreen, type AlbumOrder } from "./home-screen";
export { AddOrJoinDialog, type AddOrJoinDialogProps } from "./add-or-join-dialog";
