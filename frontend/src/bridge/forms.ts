// Generated from the tables of the program's JSON forms (core/json/form.hpp)
// by vantro_bridge_gen; do not edit. `make bindings` writes it again. The
// records the program and the page exchange, keys and kinds as the program
// writes and reads them; the generated calls (commands.ts) name them, screens
// import them from here.

// form: AddPhotosResult
/** The answer of add_photos. */
export interface AddPhotosResult {
  added: number;
  rejected: number;
}

// form: AlbumContentChanged
/** The payload of album_content_changed. */
export interface AlbumContentChanged {
  album_id: number;
}

// form: AlbumEvent
/** One entry of the `list_album_events` answer. */
export type AlbumEvent = {
  time: string;
  authorId: number | null;
  authorNickname: string | null;
} & (
  | { type: "setTitle"; title: string }
  | { type: "setCover"; photoId: number | null }
  | { type: "setDescription"; photoId: number | null }
  | { type: "addPhoto"; photoId: number | null }
  | { type: "deletePhoto"; photoId: number | null }
  | { type: "editPhoto"; photoId: number | null }
  | { type: "markLost"; photoId: number | null }
  | { type: "setNickname"; userId: number; nickname: string | null; value: string }
  | { type: "setEcoMode"; value: boolean }
  | { type: "setArchived"; isArchived: boolean }
  | { type: "join" }
  | { type: "enableEncryption" }
  | { type: "setOrganisation" }
  | { type: "setOrganisationName"; name: string }
  | { type: "setPermissions"; userId: number; nickname: string | null }
);

// form: AlbumListItem
/** One album of the `list_albums` answer. */
export interface AlbumListItem {
  id: number;
  webId: number | null;
  caption: string;
  cover: string | null;
  coverThumbnail: string | null;
  ecoMode: boolean;
  organisationId: number | null;
  organisationName: string | null;
  forbiddenCommands: string[];
  isEncrypted: boolean;
}

// form: AlbumMember
/** One member of an album (`list_members`). */
export interface AlbumMember {
  userId: number;
  nickname: string | null;
  lastSeen: string | null;
  isMe: boolean;
}

// form: AlbumOrder
/** The answer of get_album_list_order, and the `order` of set_album_list_order. */
export type AlbumOrder = "newest" | "oldest" | "last_activity";

// form: AlbumPhoto
/** One photo of an album as get_album_content answers it. */
export interface AlbumPhoto {
  id: number;
  path: string;
  thumbnail: string | null;
  resolution: "thumbnail" | "screen" | "full" | "original";
  size: number;
  captureTime: string | null;
  fileName: string;
  location: [number | null, number | null] | null;
  authorId: number;
  authorNickname: string | null;
}

// form: AuthFlow
/** `flow` of complete_auth. */
export type AuthFlow = "login" | "create_account";

// form: AuthState
/** The answer of get_auth_state. */
export type AuthState = "not-auth" | "registered";

// form: CompleteAuthResult
/** The answer of complete_auth. */
export type CompleteAuthResult =
  | { kind: "registered" }
  | { kind: "password_required"; login: LoginRecord }
  | { kind: "login_instead" }
  | { kind: "create_instead" };

// form: EmailCodeHandle
/** The answer of request_signin_code, handed back to verify_signin_code and resend_signin_code. */
export interface EmailCodeHandle {
  deviceId: string;
  preAuthSessionId: string;
}

// form: ImportFolderResult
/** The answer of import_existing_folder. */
export interface ImportFolderResult {
  albumsCreated: number;
  filesQueued: number;
  datesWritten: number;
  failed: string[];
  unmatched: number;
}

// form: ImportProgress
/** A message of import_existing_folder's channel: the photos handled so far. */
export type ImportProgress = number;

// form: InviteFailure
/** One address of an invite_by_email call that was not invited. */
export interface InviteFailure {
  email: string;
  reason: InviteFailureReason;
}

// form: InviteFailureReason
/** Why an address was not invited: nobody the user shares an album with, or the sending failed. */
export type InviteFailureReason = "no-shared-album" | "failed";

// form: KnownUser
/** Someone the user shares albums with (`list_known_users`). */
export interface KnownUser {
  userId: number;
  nickname: string | null;
}

// form: ListAlbumsFilters
/** `filters` of list_albums. */
export interface ListAlbumsFilters {
  archive: boolean;
}

// form: LoginFlowUpdate
/** The payload of login_flow_update: the QR code to show. */
export interface LoginFlowUpdate {
  kind: "qr_started";
  qr_content: string;
}

// form: LoginRecord
/** The account record "user/login" answered, passed on to the password unlock. */
export interface LoginRecord {
  user_id: number;
  master_group_id: number;
  encrypted_master_secret: string | null;
}

// form: Organisation
/** One organisation of the user, `role` as the service names it; `members` only when asked for. */
export interface Organisation {
  id: number;
  name: string;
  role: string;
  members: OrganisationMember[] | null;
}

// form: OrganisationAlbum
/** One album of an organisation; also the whole argument of join_organisation_album. */
export interface OrganisationAlbum {
  groupId: number;
  title: string;
}

// form: OrganisationMember
/** A member of an organisation; `role` as the service names it ("admin", "member"). */
export interface OrganisationMember {
  userId: number;
  email: string | null;
  role: string;
}

// form: PolicySample
/** `sample` of preview_download_policy: the invented photo the preview places; `date` without offset. */
export interface PolicySample {
  albumName: string;
  authorName: string;
  originalFileName: string;
  extension: string;
  date: string;
}

// form: SaveAlbumSettings
/** `settings` of save_album_settings: an absent or null key stays as it is. */
export interface SaveAlbumSettings {
  title?: string | null;
  cover?: number | null;
  nickname?: string | null;
}

// form: SaveUserSettings
/** `settings` of save_user_settings: an absent or null key stays as it is. */
export interface SaveUserSettings {
  globalNickname?: string | null;
  localStorageRoot?: string | null;
  downloadPolicy?: string | null;
}

// form: ScanImportFolderResult
/** The answer of scan_import_folder. */
export interface ScanImportFolderResult {
  worksites: Worksite[];
  unmatched: number;
}

// form: ShareLink
/** The answer of share. */
export interface ShareLink {
  link: string;
  isEncrypted: boolean;
}

// form: SyncCounts
/** The answer of get_sync_counts and the payload of sync_counts_changed. */
export interface SyncCounts {
  plannedForUpload: number;
  plannedForDownload: number;
  waitingForPeer: number;
  pendingFiles: number;
}

// form: UserSettings
/** The answer of get_user_settings. */
export interface UserSettings {
  email: string;
  userId: number;
  globalNickname: string | null;
  localStorageRoot: string;
  downloadPolicy: string;
  encryptionConfigured: boolean;
}

// form: Worksite
/** One album an import would create. */
export interface Worksite {
  name: string;
  visits: number;
  files: number;
}
