import { plural, type Author, type Catalogue } from "./catalogue";

// Event texts read "{author} heeft …" ("{author} is …" for joining); the
// user's own entry takes the verb with it: "Je hebt …", "Je bent …".
const heeft = (author: Author): string => (author === null ? "Je hebt" : `${author} heeft`);
const is = (author: Author): string => (author === null ? "Je bent" : `${author} is`);

// Built when the page boots in Dutch: the catalogues of the other languages
// stay uncompiled function bodies in the page's script.
function build(): Catalogue {
  return {
    common: {
      back: "Terug",
      cancel: "Annuleren",
      close: "Sluiten",
      ok: "OK",
      save: "Opslaan",
    },
    sidebar: {
      home: "Start",
      albums: "Albums",
      addOrJoinAlbum: "Album toevoegen of deelnemen",
      settings: "Instellingen",
    },
    syncBanner: {
      syncing: (count) =>
        plural(count, `Bezig met synchroniseren van ${count} item`, `Bezig met synchroniseren van ${count} items`),
      receiving: (count) =>
        plural(count, `Bezig met ontvangen van ${count} item`, `Bezig met ontvangen van ${count} items`),
      sending: (count) =>
        plural(count, `Bezig met verzenden van ${count} item`, `Bezig met verzenden van ${count} items`),
      adding: (count) =>
        plural(count, `Bezig met toevoegen van ${count} foto`, `Bezig met toevoegen van ${count} foto's`),
      waiting: (count) => plural(count, `Wachten op ${count} item`, `Wachten op ${count} items`),
      waitingDetail: "Foto's en video's worden verzonden wanneer andere leden Vantro openen",
    },
    albumGrid: {
      title: "Albums",
      archivedTitle: "Gearchiveerde albums",
      searchPlaceholder: "Albums zoeken",
      clearSearch: "Zoekopdracht wissen",
      sortAriaLabel: "Sorteervolgorde",
      sortOldest: "Oudste eerst",
      sortNewest: "Nieuwste eerst",
      sortLastActivity: "Laatste activiteit eerst",
      showArchived: "Gearchiveerde albums",
      backToAlbums: "Terug naar albums",
      noArchived: "Geen gearchiveerde albums.",
      coverAlt: (album) => `Albumomslag van ${album}`,
      restoreAriaLabel: (album) => `${album} herstellen`,
      restoreAlbum: "Album herstellen",
      addAlbumAriaLabel: "Album toevoegen",
      restoreToast: {
        loading: "Album herstellen…",
        success: "Album hersteld",
        error: "Kan album niet herstellen",
      },
      restoreDialogTitle: "Album herstellen?",
      restoreDialogDescription:
        "Dit album verschijnt weer tussen je albums en automatische downloads worden hervat op je apparaten.",
    },
    albumDetail: {
      selectPhotosDialogTitle: "Foto's selecteren",
      imagesFilter: "Afbeeldingen",
      openFolderFailed: "Kan map niet openen",
      dragFailed: "Kan deze foto's niet slepen",
      selectPhoto: "Foto selecteren",
      addPhotos: "Foto's toevoegen",
      noPhotosFound: "Geen foto's gevonden",
      filesIgnored: (count) =>
        plural(count, `${count} bestand genegeerd: geen foto`, `${count} bestanden genegeerd: geen foto's`),
      share: "Delen",
      openFolder: "Map openen",
      settings: "Albuminstellingen",
      gridSize: {
        label: "Rastergrootte",
        small: "Klein",
        medium: "Middel",
        large: "Groot",
      },
      undated: "Zonder datum",
      filters: {
        author: "Filteren op auteur",
        date: "Filteren op datum",
        clear: "Filters wissen",
      },
      moreActions: "Meer acties",
      clearSelection: "Selectie wissen",
      selectedCount: (count) => `${count} geselecteerd`,
    },
    albumSettings: {
      saveToast: {
        loading: "Albuminstellingen opslaan…",
        success: "Albuminstellingen opgeslagen",
        error: "Kan albuminstellingen niet opslaan",
      },
      archiveToast: {
        loading: "Album archiveren…",
        success: "Album gearchiveerd",
        error: "Kan album niet archiveren",
      },
      backToAlbum: "Terug naar album",
      editCoverAriaLabel: "Albumomslag bewerken",
      noCover: "Nog geen omslag",
      editCover: "Omslag bewerken",
      albumName: "Albumnaam",
      archiveAlbum: "Album archiveren",
      archiveDescription:
        "Verberg dit album op je apparaten. Bestaande bestanden blijven bewaard en er worden geen foto's verwijderd. Automatische downloads stoppen.",
      coverPickerTitle: "Omslag kiezen",
      coverPickerDescription: "Selecteer een foto om als omslag van dit album te gebruiken.",
      noPhotos: "Nog geen foto's in dit album.",
      useAsCoverAriaLabel: "Foto als albumomslag gebruiken",
      archiveDialogTitle: "Album op je apparaten verbergen?",
      archiveDialogDescription:
        "Bestaande bestanden blijven bewaard en er worden geen foto's verwijderd. Automatische downloads stoppen. Andere leden hebben nog steeds toegang tot het album.",
      organisation: "Organisatie",
      organisationEncrypted: "Dit album is end-to-end versleuteld en kan daarom niet aan een organisatie worden toegevoegd.",
      organisationLockedHint: "Een album kan niet uit zijn organisatie worden gehaald of naar een andere worden verplaatst.",
      chooseOrganisation: "Kies een organisatie",
      organisationToast: {
        loading: "Album toevoegen aan organisatie…",
        success: "Album toegevoegd aan organisatie",
        error: "Kan album niet toevoegen aan organisatie",
      },
    },
    albumEvents: {
      title: "Activiteitenlog",
      description: "De geschiedenis van de wijzigingen, de nieuwste eerst.",
      open: "Activiteitenlog tonen",
      albumId: (id) => `Album-ID: ${id}`,
      empty: "Nog geen gebeurtenissen.",
      loadFailed: "Kon het activiteitenlog niet laden",
      setTitle: (author, title) => `${heeft(author)} de albumtitel gewijzigd in "${title}"`,
      setCover: (author) => `${heeft(author)} de omslag gewijzigd`,
      setDescription: (author) => `${heeft(author)} de beschrijving van een foto gewijzigd`,
      addPhoto: (author) => `${heeft(author)} een foto toegevoegd`,
      deletePhoto: (author) => `${heeft(author)} een foto verwijderd`,
      editPhoto: (author) => `${heeft(author)} een foto bewerkt`,
      markLost: (author) => `${heeft(author)} een foto als verloren gemarkeerd`,
      setNickname: (author, member, nickname) =>
        `${heeft(author)} de bijnaam van ${member} ingesteld op "${nickname}"`,
      ecoOn: (author) => `${heeft(author)} de eco-modus ingeschakeld`,
      ecoOff: (author) => `${heeft(author)} de eco-modus uitgeschakeld`,
      archived: (author) => `${heeft(author)} het album gearchiveerd`,
      unarchived: (author) => `${heeft(author)} het album hersteld`,
      joined: (author) => `${is(author)} lid geworden van het album`,
      enabledEncryption: (author) => `${heeft(author)} end-to-end-versleuteling ingeschakeld`,
      setOrganisation: (author) => `${heeft(author)} het album aan een organisatie toegevoegd`,
      setOrganisationName: (author, name) => `${heeft(author)} de naam van de organisatie ingesteld op "${name}"`,
      setPermissions: (author, member) => `${heeft(author)} de rechten van ${member} bijgewerkt`,
    },
    albumMembers: {
      title: "Leden",
      loadFailed: "Kan de leden niet laden",
      unknownMember: (id) => `Gebruiker ${id}`,
      seenJustNow: "Zojuist gezien",
      seen: (when) => `Gezien ${when}`,
      you: "Jij",
      editName: "Je naam bewerken",
      removeMember: "Lid verwijderen",
      inviteMembers: "Nieuwe leden uitnodigen",
      removeDialogTitle: (member, album) => `Wil je ${member} uit album ${album} verwijderen?`,
      removeDialogDescription: "Dit maakt ook alle openstaande uitnodigingen ongeldig.",
      remove: "Verwijderen",
      yourName: "Je naam",
      removeToast: {
        loading: "Lid verwijderen…",
        success: "Lid verwijderd",
        error: "Kan lid niet verwijderen",
      },
      nicknameToast: {
        loading: "Je naam opslaan…",
        success: "Je naam is opgeslagen",
        error: "Kan je naam niet opslaan",
      },
    },
    addAlbum: {
      trigger: "Album toevoegen of deelnemen",
      title: "Een album toevoegen of eraan deelnemen",
      description: "Schrijf de naam van het album of plak de gedeelde link.",
      fieldLabel: "Naam of link",
      placeholder: "Naam van het album of link",
      join: "Deelnemen",
      create: "Aanmaken",
      emptyFieldAlert: "Vul alle velden in.",
      joinFailed: "Deelnemen aan het album is mislukt",
      createFailed: "Album aanmaken is mislukt",
      private: "Privé",
      showAlbums: "Suggesties tonen",
    },
    importFolder: {
      trigger: "Map importeren",
      title: "Een map importeren",
      description: (count) =>
        plural(
          count,
          "Vantro heeft 1 werf gevonden. Er wordt één album voor aangemaakt.",
          `Vantro heeft ${count} werven gevonden. Voor elk wordt één album aangemaakt.`,
        ),
      organisation: (organisation) => `De albums worden aangemaakt in de organisatie ${organisation}.`,
      notEncrypted:
        "Albums van een organisatie zijn niet end-to-end versleuteld, ook al staat versleuteling aan voor je account.",
      modifiesFiles:
        "Foto's zonder opnamedatum worden in de oorspronkelijke map aangepast: de datum van het bezoek wordt erin geschreven.",
      worksite: "Werf",
      visits: "Bezoeken",
      photos: "Foto's",
      unmatched: (count) =>
        plural(
          count,
          "1 afbeelding volgt de mapindeling niet en wordt genegeerd.",
          `${count} afbeeldingen volgen de mapindeling niet en worden genegeerd.`,
        ),
      confirm: "Importeren",
      scanFailed: "Deze map kan niet worden gelezen",
      importFailed: "Importeren is mislukt",
      done: (result) => {
        const summary = `${result.albumsCreated} albums aangemaakt, ${result.filesQueued} foto's toegevoegd, ${result.datesWritten} datums geschreven`;
        if (result.failed.length === 0) return summary;
        return `${summary}, ${result.failed.length} foto's overgeslagen (datum kon niet worden geschreven)`;
      },
    },
    shareAlbum: {
      share: "Delen",
      title: "Het album delen",
      description: "Stuur deze link naar de mensen met wie je dit album wilt delen.",
      sharing: "Uitnodigingslink aanmaken…",
      copy: "Link kopiëren",
      showQrCode: "QR-code tonen",
      hideQrCode: "QR-code verbergen",
      linkFailed: (error) => `Kan uitnodigingslink niet genereren\nFout: ${error}.\nProbeer het opnieuw.`,
      inviteByEmail: "Uitnodigen via e-mail",
      emailsPlaceholder: "sanne@example.org, daan@example.org",
      inviteByEmailHint: "Alleen mensen met wie je al een album deelt, kun je via e-mail uitnodigen.",
      sendInvitations: "Uitnodigingen versturen",
      noSharedAlbum: (email) => `${email}: jullie delen nog geen album, stuur in plaats daarvan de link`,
      invitationFailed: (email) => `${email}: kon niet worden verstuurd, probeer het opnieuw`,
    },
    photoViewer: {
      details: "Details",
      copyImage: "Afbeelding kopiëren",
      copyFailed: "Kan afbeelding niet kopiëren",
      delete: "Verwijderen",
      deleteDialogTitle: (count) => plural(count, "Deze foto verwijderen?", `${count} foto's verwijderen?`),
      deleteDialogDescription: (count) =>
        plural(
          count,
          "De foto wordt voor alle leden uit het album verwijderd. Het bestand dat Vantro voor dit album heeft opgeslagen, gaat naar de prullenbak.",
          "De foto's worden voor alle leden uit het album verwijderd. De bestanden die Vantro voor dit album heeft opgeslagen, gaan naar de prullenbak.",
        ),
      deleteForEveryone: "Verwijderen voor iedereen",
      deleteFailed: (count) => plural(count, "Kan foto niet verwijderen", "Kan niet alle foto's verwijderen"),
      previous: "Vorige foto",
      next: "Volgende foto",
      zoomIn: "Inzoomen",
      zoomOut: "Uitzoomen",
      resetZoom: "Zoom herstellen",
      zoomLevel: "Zoomniveau",
    },
    photoDetails: {
      title: "Details",
      author: "Auteur",
      unknownAuthor: (id) => `Gebruiker ${id}`,
      noDate: "Zonder datum",
      taken: "Genomen",
      location: "Locatie",
      originalFileName: "Oorspronkelijke bestandsnaam",
      qualityLabel: "Kwaliteit",
      resolutions: {
        original: "Origineel",
        full: "Volledige grootte",
        screen: "Schermvoorbeeld",
        thumbnail: "Alleen miniatuur",
      },
      sizeUnits: ["B", "KB", "MB", "GB"],
    },
    logs: {
      pauseRefreshing: "Verversen pauzeren",
      resumeRefreshing: "Verversen hervatten",
      searchPlaceholder: "Logboek doorzoeken",
      openFolder: "Logmap openen",
      noMatch: "Geen enkele regel komt overeen met je zoekopdracht.",
    },
    userSettings: {
      saveToast: {
        loading: "Instellingen opslaan…",
        success: "Instellingen opgeslagen",
        error: "Kan instellingen niet opslaan",
      },
      account: "Account",
      email: "E-mail",
      userId: "Gebruikers-ID",
      nickname: "Bijnaam",
      storage: "Opslag",
      storageDescription: "Kies waar foto's op deze computer worden opgeslagen en hoe hun mappen heten.",
      configure: "Instellen",
      redownloadAll: "Alles opnieuw downloaden",
      redownloadAllHint: "Downloadt opnieuw de beste beschikbare kopie van elke foto.",
      redownloadAllToast: {
        loading: "Downloads inplannen…",
        success: "Downloads ingepland",
        error: "Kan downloads niet inplannen",
      },
      logs: "Logboek",
      logsDescription: "Het logboek toont wat het programma deed; dat helpt als er iets misgaat.",
      viewLogs: "Logboek bekijken",
      language: "Taal",
      theme: "Thema",
    },
    organisationSettings: {
      title: "Organisatie",
      roles: {
        admin: "Beheerder",
        member: "Lid",
      },
      removeMember: "Lid verwijderen",
      addMember: "Leden toevoegen",
      add: "Toevoegen",
      searchPlaceholder: "Mensen zoeken",
      roleToast: {
        loading: "Rol wijzigen…",
        success: "Rol gewijzigd",
        error: "Kan rol niet wijzigen",
      },
      addToast: {
        loading: "Leden toevoegen…",
        success: "Leden toegevoegd",
      },
      addFailed: (users) => `Kan ${users} niet toevoegen`,
      removeToast: {
        loading: "Lid verwijderen…",
        success: "Lid verwijderd",
        error: "Kan lid niet verwijderen",
      },
    },
    modeToggle: {
      light: "Licht",
      dark: "Donker",
      system: "Systeem",
    },
    downloadPolicy: {
      saveToast: {
        loading: "Downloadconfiguratie opslaan…",
        success: "Downloadconfiguratie opgeslagen",
        error: "Kan downloadconfiguratie niet opslaan",
      },
      parameterGroups: {
        folder: "Map",
        album: "Album",
        author: "Auteur",
        photo: "Foto",
        date: "Datum",
      },
      sampleAlbumName: "Vakantie",
      rootFolder: "Hoofdmap",
      title: "Downloadconfiguratie",
      insert: "Invoegen",
      notSaved: "Niet opgeslagen op deze computer",
    },
    login: {
      loginInstead: {
        title: "Account bestaat al",
        description: (email) => `${email} heeft al een account. In plaats daarvan inloggen?`,
        confirm: "In plaats daarvan inloggen",
      },
      createInstead: {
        title: "Nog geen account",
        description: (email) => `${email} heeft geen account. In plaats daarvan aanmaken?`,
        confirm: "In plaats daarvan account aanmaken",
      },
      title: "Inloggen",
      welcome: "Welkom bij Vantro! De inloginstructies verschijnen zo.",
      scanQrCode: "Scan deze QR-code met de app op je telefoon om in te loggen.",
      newQrCode: "Nieuwe QR-code",
      createAccount: "Account aanmaken",
      logInWithEmail: "Inloggen met e-mail",
      sendCodeFailed: "Kan geen code naar dit adres sturen. Probeer het opnieuw.",
      createAccountDescription: "Vul je e-mailadres in, dan sturen we je een code om je account aan te maken.",
      logInWithEmailDescription: "Vul je e-mailadres in, dan sturen we je een code om in te loggen.",
      emailPlaceholder: "naam@example.org",
      checkEmail: "Controleer je e-mail",
      enterCode: (email) => `Voer de 6-cijferige code in die we naar ${email} hebben gestuurd.`,
      verify: "Verifiëren",
      resendCode: "Nieuwe code versturen",
      resendCodeFailed: "Kan geen nieuwe code versturen. Ga terug en begin opnieuw.",
      passwordRequired: "Wachtwoord vereist",
      passwordDescription: "Je account is beveiligd met een wachtwoord. Vul het in om verder te gaan.",
      passwordPlaceholder: "Wachtwoord",
      incorrectPassword: "Onjuist wachtwoord",
    },
    saveOnExit: {
      notLoaded: "Waarde nog niet geladen",
    },
  };
}

// Built once: every caller gets the same texts.
let built: Catalogue | null = null;

export function dutchTexts(): Catalogue {
  built ??= build();
  return built;
}

export const nl: Catalogue = /* @__PURE__ */ dutchTexts();
