// The home screen and the add-or-join dialog.
export { HomeScreen } from "./home-screen";
export { AddOrJoinDialog } from "./add-or-join-dialog";
