// The shape every language's catalogue has. A screen reads a text as
// t.section.key or t.section.group.key and calls it when it takes parameters,
// so the shape is a plain typed record: a missing or misspelt key in any
// language is a compile error, not a blank label at run time.
import type { ImportFolderResult } from "@/bridge/forms";

export type Language = "en" | "fr" | "nl";
export type Edition = "tarnvale" | null;

/** A text with a count; it picks its form from the count itself. */
export type CountText = (count: number) => string;

/**
 * The author of an event-log entry: a display name, or null when the entry
 * records none (the user's own entry), which each language writes in its own
 * first-person form.
 */
export type Author = string | null;

/** A user or album id as shown to the user. */
export type Id = number | string;

/** The answer of `import_existing_folder`, read whole by `importFolder.done`. */

/** The three progress notices of an action shown as a promise toast. */
export interface ProgressToast {
  loading: string;
  success: string;
  error: string;
}

/** File size units from bytes to gigabytes. */
export type SizeUnits = readonly [string, string, string, string];

export interface Catalogue {
  common: {
    back: string;
    cancel: string;
    close: string;
    ok: string;
    save: string;
  };
  sidebar: {
    home: string;
    albums: string;
    addOrJoinAlbum: string;
    settings: string;
  };
  syncBanner: {
    syncing: CountText;
    receiving: CountText;
    sending: CountText;
    adding: CountText;
    waiting: CountText;
    waitingDetail: string;
  };
  albumGrid: {
    title: string;
    archivedTitle: string;
    searchPlaceholder: string;
    clearSearch: string;
    sortAriaLabel: string;
    sortOldest: string;
    sortNewest: string;
    sortLastActivity: string;
    showArchived: string;
    backToAlbums: string;
    noArchived: string;
    coverAlt: (album: string) => string;
    restoreAriaLabel: (album: string) => string;
    restoreAlbum: string;
    addAlbumAriaLabel: string;
    restoreToast: ProgressToast;
    restoreDialogTitle: string;
    restoreDialogDescription: string;
  };
  albumDetail: {
    selectPhotosDialogTitle: string;
    imagesFilter: string;
    openFolderFailed: string;
    dragFailed: string;
    selectPhoto: string;
    addPhotos: string;
    noPhotosFound: string;
    filesIgnored: CountText;
    share: string;
    openFolder: string;
    settings: string;
    gridSize: { label: string; small: string; medium: string; large: string };
    undated: string;
    filters: { author: string; date: string; clear: string };
    moreActions: string;
    clearSelection: string;
    selectedCount: CountText;
  };
  albumSettings: {
    saveToast: ProgressToast;
    archiveToast: ProgressToast;
    backToAlbum: string;
    editCoverAriaLabel: string;
    noCover: string;
    editCover: string;
    albumName: string;
    archiveAlbum: string;
    archiveDescription: string;
    coverPickerTitle: string;
    coverPickerDescription: string;
    noPhotos: string;
    useAsCoverAriaLabel: string;
    archiveDialogTitle: string;
    archiveDialogDescription: string;
    organisation: string;
    organisationEncrypted: string;
    organisationLockedHint: string;
    chooseOrganisation: string;
    organisationToast: ProgressToast;
  };
  albumEvents: {
    title: string;
    description: string;
    open: string;
    albumId: (id: Id) => string;
    empty: string;
    loadFailed: string;
    setTitle: (author: Author, title: string) => string;
    setCover: (author: Author) => string;
    setDescription: (author: Author) => string;
    addPhoto: (author: Author) => string;
    deletePhoto: (author: Author) => string;
    editPhoto: (author: Author) => string;
    markLost: (author: Author) => string;
    setNickname: (author: Author, member: string, nickname: string) => string;
    ecoOn: (author: Author) => string;
    ecoOff: (author: Author) => string;
    archived: (author: Author) => string;
    unarchived: (author: Author) => string;
    joined: (author: Author) => string;
    enabledEncryption: (author: Author) => string;
    setOrganisation: (author: Author) => string;
    setOrganisationName: (author: Author, name: string) => string;
    setPermissions: (author: Author, member: string) => string;
  };
  albumMembers: {
    title: string;
    loadFailed: string;
    unknownMember: (id: Id) => string;
    seenJustNow: string;
    seen: (when: string) => string;
    you: string;
    editName: string;
    removeMember: string;
    inviteMembers: string;
    removeDialogTitle: (member: string, album: string) => string;
    removeDialogDescription: string;
    remove: string;
    yourName: string;
    removeToast: ProgressToast;
    nicknameToast: ProgressToast;
  };
  addAlbum: {
    trigger: string;
    title: string;
    description: string;
    fieldLabel: string;
    placeholder: string;
    join: string;
    create: string;
    emptyFieldAlert: string;
    joinFailed: string;
    createFailed: string;
    private: string;
    showAlbums: string;
  };
  importFolder: {
    trigger: string;
    title: string;
    description: CountText;
    organisation: (organisation: string) => string;
    notEncrypted: string;
    modifiesFiles: string;
    worksite: string;
    visits: string;
    photos: string;
    unmatched: CountText;
    confirm: string;
    scanFailed: string;
    importFailed: string;
    done: (result: ImportFolderResult) => string;
  };
  shareAlbum: {
    share: string;
    title: string;
    description: string;
    sharing: string;
    copy: string;
    showQrCode: string;
    hideQrCode: string;
    linkFailed: (error: string) => string;
    inviteByEmail: string;
    emailsPlaceholder: string;
    inviteByEmailHint: string;
    sendInvitations: string;
    noSharedAlbum: (email: string) => string;
    invitationFailed: (email: string) => string;
  };
  photoViewer: {
    details: string;
    copyImage: string;
    copyFailed: string;
    delete: string;
    deleteDialogTitle: CountText;
    deleteDialogDescription: CountText;
    deleteForEveryone: string;
    deleteFailed: CountText;
    previous: string;
    next: string;
    zoomIn: string;
    zoomOut: string;
    resetZoom: string;
    zoomLevel: string;
  };
  photoDetails: {
    title: string;
    author: string;
    unknownAuthor: (id: Id) => string;
    noDate: string;
    taken: string;
    location: string;
    originalFileName: string;
    qualityLabel: string;
    resolutions: { original: string; full: string; screen: string; thumbnail: string };
    sizeUnits: SizeUnits;
  };
  logs: {
    pauseRefreshing: string;
    resumeRefreshing: string;
    searchPlaceholder: string;
    openFolder: string;
    noMatch: string;
  };
  userSettings: {
    saveToast: ProgressToast;
    account: string;
    email: string;
    userId: string;
    nickname: string;
    storage: string;
    storageDescription: string;
    configure: string;
    redownloadAll: string;
    redownloadAllHint: string;
    redownloadAllToast: ProgressToast;
    logs: string;
    logsDescription: string;
    viewLogs: string;
    language: string;
    theme: string;
  };
  organisationSettings: {
    title: string;
    roles: { admin: string; member: string };
    removeMember: string;
    addMember: string;
    add: string;
    searchPlaceholder: string;
    roleToast: ProgressToast;
    /** Adding has no error notice: the users that failed are named by addFailed. */
    addToast: { loading: string; success: string };
    addFailed: (users: string) => string;
    removeToast: ProgressToast;
  };
  modeToggle: {
    light: string;
    dark: string;
    system: string;
  };
  downloadPolicy: {
    saveToast: ProgressToast;
    parameterGroups: { folder: string; album: string; author: string; photo: string; date: string };
    sampleAlbumName: string;
    rootFolder: string;
    title: string;
    insert: string;
    notSaved: string;
  };
  login: {
    loginInstead: { title: string; description: (email: string) => string; confirm: string };
    createInstead: { title: string; description: (email: string) => string; confirm: string };
    title: string;
    welcome: string;
    scanQrCode: string;
    newQrCode: string;
    createAccount: string;
    logInWithEmail: string;
    sendCodeFailed: string;
    createAccountDescription: string;
    logInWithEmailDescription: string;
    emailPlaceholder: string;
    checkEmail: string;
    enterCode: (email: string) => string;
    verify: string;
    resendCode: string;
    resendCodeFailed: string;
    passwordRequired: string;
    passwordDescription: string;
    passwordPlaceholder: string;
    incorrectPassword: string;
  };
  saveOnExit: {
    notLoaded: string;
  };
}

/**
 * What an edition lays over a base catalogue: some keys of some sections. A
 * group it gives is always complete, since the merge replaces groups whole.
 */
export type Overrides = { [S in keyof Catalogue]?: Partial<Catalogue[S]> };

/** Picks the first form for exactly one and the second for every other count, 0 included. */
export function plural(count: number, one: string, other: string): string {
  return count === 1 ? one : other;
}

/** A language's texts, built at the first call only (every caller gets the
 * same object): a catalogue the page never shows costs its boot nothing but
 * skipping over the function that would build it. */
export function builtOnce<T>(build: () => T): () => T {
  let built: T | undefined;
  return () => (built ??= build());
}
