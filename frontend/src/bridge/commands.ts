// Generated from the program's command table (app/page_contract/commands.hpp),
// its page events (app/page_contract/events.hpp) and the services the bridge
// calls (app/page_contract/services.hpp) by vantro_bridge_gen; do not edit.
// `make bindings` writes it again. The page calls the program only through
// these functions.
import { invoke } from "./invoke";
import type { Channel } from "./types";
import type {
  AddPhotosResult,
  AlbumContentChanged,
  AlbumEvent,
  AlbumListItem,
  AlbumMember,
  AlbumOrder,
  AlbumPhoto,
  AuthFlow,
  AuthState,
  CompleteAuthResult,
  EmailCodeHandle,
  ImportFolderResult,
  ImportProgress,
  InviteFailure,
  KnownUser,
  ListAlbumsFilters,
  LoginFlowUpdate,
  Organisation,
  OrganisationAlbum,
  PolicySample,
  SaveAlbumSettings,
  SaveUserSettings,
  ScanImportFolderResult,
  ShareLink,
  SyncCounts,
  UserSettings,
} from "./forms";

// command: read_logs
export function readLogs(): Promise<string[]> {
  return invoke<string[]>("read_logs", {});
}

// command: list_album_events
export function listAlbumEvents(args: { albumId: number }): Promise<AlbumEvent[]> {
  return invoke<AlbumEvent[]>("list_album_events", args);
}

// command: get_album_content
export function getAlbumContent(args: { albumId: number }): Promise<AlbumPhoto[]> {
  return invoke<AlbumPhoto[]>("get_album_content", args);
}

// command: create_album
export function createAlbum(args: { name: string; organisationId?: number | null }): Promise<number> {
  return invoke<number>("create_album", args);
}

// command: set_album_list_order
export function setAlbumListOrder(args: { order: AlbumOrder }): Promise<null> {
  return invoke<null>("set_album_list_order", args);
}

// command: get_album_list_order
export function getAlbumListOrder(): Promise<AlbumOrder> {
  return invoke<AlbumOrder>("get_album_list_order", {});
}

// command: list_albums
export function listAlbums(args: { filters: ListAlbumsFilters }): Promise<AlbumListItem[]> {
  return invoke<AlbumListItem[]>("list_albums", args);
}

// command: list_organisations
export function listOrganisations(args: { withMembers: boolean }): Promise<Organisation[]> {
  return invoke<Organisation[]>("list_organisations", args);
}

// command: set_organisation_role
export function setOrganisationRole(args: { organisationId: number; userId: number; role: string }): Promise<null> {
  return invoke<null>("set_organisation_role", args);
}

// command: remove_organisation_member
export function removeOrganisationMember(args: { organisationId: number; userId: number }): Promise<null> {
  return invoke<null>("remove_organisation_member", args);
}

// command: list_organisation_albums
export function listOrganisationAlbums(args: { organisationId: number }): Promise<OrganisationAlbum[]> {
  return invoke<OrganisationAlbum[]>("list_organisation_albums", args);
}

// command: join_organisation_album
export function joinOrganisationAlbum(args: { groupId: number; title: string }): Promise<number> {
  return invoke<number>("join_organisation_album", args);
}

// command: set_album_organisation
export function setAlbumOrganisation(args: { albumId: number; organisationId: number }): Promise<null> {
  return invoke<null>("set_album_organisation", args);
}

// command: list_known_users
export function listKnownUsers(): Promise<KnownUser[]> {
  return invoke<KnownUser[]>("list_known_users", {});
}

// command: delete_for_everyone
export function deleteForEveryone(args: { album: number; file: number }): Promise<null> {
  return invoke<null>("delete_for_everyone", args);
}

// command: import_existing_folder
export function importExistingFolder(args: {
  root: string;
  organisationId: number;
  onProgress: Channel<ImportProgress>;
}): Promise<ImportFolderResult> {
  return invoke<ImportFolderResult>("import_existing_folder", args);
}

// command: scan_import_folder
export function scanImportFolder(args: { root: string }): Promise<ScanImportFolderResult> {
  return invoke<ScanImportFolderResult>("scan_import_folder", args);
}

// command: add_photos
export function addPhotos(args: { album: number; paths: string[] }): Promise<AddPhotosResult> {
  return invoke<AddPhotosResult>("add_photos", args);
}

// command: read_thumbnail
export function readThumbnail(args: { path: string }): Promise<ArrayBuffer> {
  return invoke<ArrayBuffer>("read_thumbnail", args);
}

// command: prepare_photos_for_drag
export function preparePhotosForDrag(args: { albumId: number; fileIds: number[] }): Promise<string[]> {
  return invoke<string[]>("prepare_photos_for_drag", args);
}

// command: copy_photo_to_clipboard
export function copyPhotoToClipboard(args: { path: string }): Promise<null> {
  return invoke<null>("copy_photo_to_clipboard", args);
}

// command: save_user_settings
export function saveUserSettings(args: { settings: SaveUserSettings }): Promise<null> {
  return invoke<null>("save_user_settings", args);
}

// command: get_sync_counts
export function getSyncCounts(): Promise<SyncCounts> {
  return invoke<SyncCounts>("get_sync_counts", {});
}

// command: get_user_settings
export function getUserSettings(): Promise<UserSettings> {
  return invoke<UserSettings>("get_user_settings", {});
}

// command: schedule_download_best_resolution_for_all_files
export function scheduleDownloadBestResolutionForAllFiles(): Promise<null> {
  return invoke<null>("schedule_download_best_resolution_for_all_files", {});
}

// command: set_album_archived
export function setAlbumArchived(args: { album: number; isArchived: boolean }): Promise<null> {
  return invoke<null>("set_album_archived", args);
}

// command: save_album_settings
export function saveAlbumSettings(args: { album: number; settings: SaveAlbumSettings }): Promise<null> {
  return invoke<null>("save_album_settings", args);
}

// command: open_album_folder
export function openAlbumFolder(args: { albumId: number }): Promise<null> {
  return invoke<null>("open_album_folder", args);
}

// command: reveal_logs
export function revealLogs(): Promise<null> {
  return invoke<null>("reveal_logs", {});
}

// command: start_qr_login
export function startQrLogin(): Promise<null> {
  return invoke<null>("start_qr_login", {});
}

// command: cancel_qr_login
export function cancelQrLogin(): Promise<null> {
  return invoke<null>("cancel_qr_login", {});
}

// command: request_signin_code
export function requestSigninCode(args: { email: string }): Promise<EmailCodeHandle> {
  return invoke<EmailCodeHandle>("request_signin_code", args);
}

// command: resend_signin_code
export function resendSigninCode(args: { deviceId: string; preAuthSessionId: string }): Promise<null> {
  return invoke<null>("resend_signin_code", args);
}

// command: verify_signin_code
export function verifySigninCode(args: { deviceId: string; preAuthSessionId: string; code: string }): Promise<string> {
  return invoke<string>("verify_signin_code", args);
}

// command: complete_auth
export function completeAuth(args: { jwt: string; email: string; flow: AuthFlow }): Promise<CompleteAuthResult> {
  return invoke<CompleteAuthResult>("complete_auth", args);
}

// command: unlock_password_login
export function unlockPasswordLogin(args: {
  masterWebId: number;
  userId: number;
  encryptedMasterSecret: string;
  password: string;
  email: string;
}): Promise<null> {
  return invoke<null>("unlock_password_login", args);
}

// command: get_auth_state
export function getAuthState(): Promise<AuthState> {
  return invoke<AuthState>("get_auth_state", {});
}

// command: list_members
export function listMembers(args: { albumId: number }): Promise<AlbumMember[]> {
  return invoke<AlbumMember[]>("list_members", args);
}

// command: remove_member
export function removeMember(args: { albumId: number; userId: number }): Promise<null> {
  return invoke<null>("remove_member", args);
}

// command: invite_by_email
export function inviteByEmail(args: { albumId: number; emails: string[] }): Promise<InviteFailure[]> {
  return invoke<InviteFailure[]>("invite_by_email", args);
}

// command: preview_download_policy
export function previewDownloadPolicy(args: {
  code: string;
  root: string;
  sample: PolicySample;
}): Promise<string | null> {
  return invoke<string | null>("preview_download_policy", args);
}

// command: get_edition
export function getEdition(): Promise<string | null> {
  return invoke<string | null>("get_edition", {});
}

// command: get_language
export function getLanguage(): Promise<string> {
  return invoke<string>("get_language", {});
}

// command: set_language
export function setLanguage(args: { language: string }): Promise<null> {
  return invoke<null>("set_language", args);
}

// command: share
export function share(args: { albumId: number }): Promise<ShareLink> {
  return invoke<ShareLink>("share", args);
}

// command: join
export function join(args: { id: string }): Promise<number> {
  return invoke<number>("join", args);
}

// The page events and their payloads.
export interface PageEvents {
  album_list_changed: null;
  auth_state_changed: null;
  album_content_changed: AlbumContentChanged;
  sync_counts_changed: SyncCounts;
  login_flow_update: LoginFlowUpdate;
  "deep-link://new-url": string[];
}

// The commands by name: the arguments each takes and what it answers.
export interface Commands {
  read_logs: { args: Record<string, never>; answer: string[] };
  list_album_events: { args: { albumId: number }; answer: AlbumEvent[] };
  get_album_content: { args: { albumId: number }; answer: AlbumPhoto[] };
  create_album: { args: { name: string; organisationId?: number | null }; answer: number };
  set_album_list_order: { args: { order: AlbumOrder }; answer: null };
  get_album_list_order: { args: Record<string, never>; answer: AlbumOrder };
  list_albums: { args: { filters: ListAlbumsFilters }; answer: AlbumListItem[] };
  list_organisations: { args: { withMembers: boolean }; answer: Organisation[] };
  set_organisation_role: { args: { organisationId: number; userId: number; role: string }; answer: null };
  remove_organisation_member: { args: { organisationId: number; userId: number }; answer: null };
  list_organisation_albums: { args: { organisationId: number }; answer: OrganisationAlbum[] };
  join_organisation_album: { args: { groupId: number; title: string }; answer: number };
  set_album_organisation: { args: { albumId: number; organisationId: number }; answer: null };
  list_known_users: { args: Record<string, never>; answer: KnownUser[] };
  delete_for_everyone: { args: { album: number; file: number }; answer: null };
  import_existing_folder: {
    args: { root: string; organisationId: number; onProgress: Channel<ImportProgress> };
    answer: ImportFolderResult;
  };
  scan_import_folder: { args: { root: string }; answer: ScanImportFolderResult };
  add_photos: { args: { album: number; paths: string[] }; answer: AddPhotosResult };
  read_thumbnail: { args: { path: string }; answer: ArrayBuffer };
  prepare_photos_for_drag: { args: { albumId: number; fileIds: number[] }; answer: string[] };
  copy_photo_to_clipboard: { args: { path: string }; answer: null };
  save_user_settings: { args: { settings: SaveUserSettings }; answer: null };
  get_sync_counts: { args: Record<string, never>; answer: SyncCounts };
  get_user_settings: { args: Record<string, never>; answer: UserSettings };
  schedule_download_best_resolution_for_all_files: { args: Record<string, never>; answer: null };
  set_album_archived: { args: { album: number; isArchived: boolean }; answer: null };
  save_album_settings: { args: { album: number; settings: SaveAlbumSettings }; answer: null };
  open_album_folder: { args: { albumId: number }; answer: null };
  reveal_logs: { args: Record<string, never>; answer: null };
  start_qr_login: { args: Record<string, never>; answer: null };
  cancel_qr_login: { args: Record<string, never>; answer: null };
  request_signin_code: { args: { email: string }; answer: EmailCodeHandle };
  resend_signin_code: { args: { deviceId: string; preAuthSessionId: string }; answer: null };
  verify_signin_code: { args: { deviceId: string; preAuthSessionId: string; code: string }; answer: string };
  complete_auth: { args: { jwt: string; email: string; flow: AuthFlow }; answer: CompleteAuthResult };
  unlock_password_login: {
    args: { masterWebId: number; userId: number; encryptedMasterSecret: string; password: string; email: string };
    answer: null;
  };
  get_auth_state: { args: Record<string, never>; answer: AuthState };
  list_members: { args: { albumId: number }; answer: AlbumMember[] };
  remove_member: { args: { albumId: number; userId: number }; answer: null };
  invite_by_email: { args: { albumId: number; emails: string[] }; answer: InviteFailure[] };
  preview_download_policy: { args: { code: string; root: string; sample: PolicySample }; answer: string | null };
  get_edition: { args: Record<string, never>; answer: string | null };
  get_language: { args: Record<string, never>; answer: string };
  set_language: { args: { language: string }; answer: null };
  share: { args: { albumId: number }; answer: ShareLink };
  join: { args: { id: string }; answer: number };
}

// The services the bridge calls and what each answers.
export interface ServiceAnswers {
  "plugin:deep-link|get_current": string[] | null;
  "plugin:dialog|open": string | string[] | null;
  "plugin:drag|start_drag": null;
  "plugin:path|dirname": string;
}
