// The JSON forms the program and the page exchange: the records of the
// commands' arguments and answers and of the events' payloads, keys and kinds
// as the program writes and reads them. The generated calls (commands.ts)
// name these types; screens import them from here.

// ---- Arguments

/** `filters` of list_albums. */
export interface ListAlbumsFilters {
  archive: boolean;
}

/** `flow` of complete_auth. */
export type AuthFlow = "login" | "create_account";

/** `settings` of save_album_settings: an absent or null key stays as it is. */
export interface SaveAlbumSettings {
  title?: string | null;
  cover?: number | null;
  nickname?: string | null;
}

/** `settings` of save_user_settings: an absent or null key stays as it is. */
export interface SaveUserSettings {
  globalNickname?: string | null;
  localStorageRoot?: string | null;
  downloadPolicy?: string | null;
}

/** `sample` of preview_download_policy: the invented photo the preview places. */
export interface PolicySample {
  albumName: string;
  authorName: string;
  originalFileName: string;
  extension: string;
  // Without offset: 2024-07-14T18:05:09.
  date: string;
}

// ---- Answers

export type AuthState = "registered" | "not-auth";

/** The answer of get_album_list_order, and the `order` of set_album_list_order. */
export type AlbumOrder = "newest" | "oldest" | "last_activity";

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

/** One photo of an album as get_album_content answers it. */
export interface AlbumPhoto {
  id: number;
  path: string;
  thumbnail: string | null;
  resolution: "thumbnail" | "screen" | "full" | "original";
  size: number;
  captureTime: string | null;
  fileName: string;
  location: [number, number] | null;
  authorId: number;
  authorNickname: string | null;
}

interface AlbumEventBase {
  time: string;
  // Null when the entry records no author: the user did it.
  authorId: number | null;
  authorNickname: string | null;
}

type PhotoEventType = "setCover" | "setDescription" | "addPhoto" | "deletePhoto" | "editPhoto" | "markLost";

/** One entry of the `list_album_events` answer. */
export type AlbumEvent = AlbumEventBase &
  (
    | { type: "setTitle"; title: string }
    | { type: PhotoEventType; photoId: number | null }
    | { type: "setNickname"; userId: number; nickname: string | null; value: string }
    | { type: "setEcoMode"; value: boolean }
    | { type: "setArchived"; isArchived: boolean }
    | { type: "join" | "enableEncryption" | "setOrganisation" }
    | { type: "setOrganisationName"; name: string }
    | { type: "setPermissions"; userId: number; nickname: string | null }
  );

/** The account record "user/login" answered, passed on to the password unlock. */
export interface LoginRecord {
  user_id: number;
  master_group_id: number;
  encrypted_master_secret: string | null;
}

export type CompleteAuthResult =
  | { kind: "registered" }
  | { kind: "password_required"; login: LoginRecord }
  | { kind: "login_instead" }
  | { kind: "create_instead" };

export interface EmailCodeHandle {
  deviceId: string;
  preAuthSessionId: string;
}

/** One album an import would create. */
export interface Worksite {
  name: string;
  visits: number;
  files: number;
}

export interface ScanImportFolderResult {
  worksites: Worksite[];
  unmatched: number;
}

export interface ImportFolderResult {
  albumsCreated: number;
  filesQueued: number;
  datesWritten: number;
  failed: string[];
  unmatched: number;
}

/** A message of import_existing_folder's channel: the photos handled so far. */
export type ImportProgress = number;

export interface AddPhotosResult {
  added: number;
  rejected: number;
}

export interface OrganisationMember {
  userId: number;
  email: string | null;
  role: "admin" | "member";
}

export interface Organisation {
  id: number;
  name: string;
  role: "admin" | "member";
  members: OrganisationMember[] | null;
}

/** One album of an organisation; also the whole argument of join_organisation_album. */
export interface OrganisationAlbum {
  groupId: number;
  title: string;
}

/** Someone the user shares albums with (`list_known_users`). */
export interface KnownUser {
  userId: number;
  nickname: string | null;
}

export interface AlbumMember {
  userId: number;
  nickname: string | null;
  lastSeen: string | null;
  isMe: boolean;
}

export type InviteFailureReason = "no-shared-album" | "failed";

export interface InviteFailure {
  email: string;
  reason: InviteFailureReason;
}

export interface ShareLink {
  link: string;
  isEncrypted: boolean;
}

/** The answer of get_user_settings. */
export interface UserSettings {
  email: string;
  userId: number;
  globalNickname: string | null;
  localStorageRoot: string;
  downloadPolicy: string;
  encryptionConfigured: boolean;
}

/** The answer of get_sync_counts and the payload of sync_counts_changed. */
export interface SyncCounts {
  plannedForUpload: number;
  plannedForDownload: number;
  waitingForPeer: number;
  pendingFiles: number;
}

// ---- Event payloads

export interface AlbumContentChanged {
  album_id: number;
}

export interface LoginFlowUpdate {
  kind: string;
  qr_content: string;
}
