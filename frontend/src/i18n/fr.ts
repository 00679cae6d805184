import { builtOnce, plural, type Author, type Catalogue } from "./catalogue";

// Every event text reads "{author} a …"; the user's own entry takes the
// auxiliary with it: "Vous avez …".
const subject = (author: Author): string => (author === null ? "Vous avez" : `${author} a`);

// Built when the page boots in French: the catalogues of the other languages
// stay uncompiled function bodies in the page's script.
function build(): Catalogue {
  return {
    common: {
      back: "Retour",
      cancel: "Annuler",
      close: "Fermer",
      ok: "OK",
      save: "Enregistrer",
    },
    sidebar: {
      home: "Accueil",
      albums: "Albums",
      addOrJoinAlbum: "Ajouter ou rejoindre un album",
      settings: "Paramètres",
    },
    syncBanner: {
      syncing: (count) =>
        plural(count, `Synchronisation de ${count} élément`, `Synchronisation de ${count} éléments`),
      receiving: (count) => plural(count, `Réception de ${count} élément`, `Réception de ${count} éléments`),
      sending: (count) => plural(count, `Envoi de ${count} élément`, `Envoi de ${count} éléments`),
      adding: (count) => plural(count, `Ajout de ${count} photo`, `Ajout de ${count} photos`),
      waiting: (count) => plural(count, `En attente de ${count} élément`, `En attente de ${count} éléments`),
      waitingDetail: "Les photos et vidéos seront envoyées lorsque les autres membres ouvriront Vantro",
    },
    albumGrid: {
      title: "Albums",
      archivedTitle: "Albums archivés",
      searchPlaceholder: "Rechercher des albums",
      clearSearch: "Effacer la recherche",
      sortAriaLabel: "Ordre de tri",
      sortOldest: "Plus anciens d'abord",
      sortNewest: "Plus récents d'abord",
      sortLastActivity: "Activité récente d'abord",
      showArchived: "Albums archivés",
      backToAlbums: "Retour aux albums",
      noArchived: "Aucun album archivé.",
      coverAlt: (album) => `Couverture de l'album ${album}`,
      restoreAriaLabel: (album) => `Restaurer ${album}`,
      restoreAlbum: "Restaurer l'album",
      addAlbumAriaLabel: "Ajouter un album",
      restoreToast: {
        loading: "Restauration de l'album…",
        success: "Album restauré",
        error: "Impossible de restaurer l'album",
      },
      restoreDialogTitle: "Restaurer l'album ?",
      restoreDialogDescription:
        "Cet album réapparaîtra parmi vos albums et les téléchargements automatiques reprendront sur vos appareils.",
    },
    albumDetail: {
      selectPhotosDialogTitle: "Sélectionner des photos",
      imagesFilter: "Images",
      openFolderFailed: "Impossible d'ouvrir le dossier",
      dragFailed: "Impossible de glisser ces photos",
      selectPhoto: "Sélectionner la photo",
      addPhotos: "Ajouter des photos",
      noPhotosFound: "Aucune photo trouvée",
      filesIgnored: (count) =>
        plural(
          count,
          `${count} fichier ignoré : ce n'est pas une photo`,
          `${count} fichiers ignorés : ce ne sont pas des photos`,
        ),
      share: "Partager",
      openFolder: "Ouvrir le dossier",
      settings: "Paramètres de l'album",
      gridSize: {
        label: "Taille de la grille",
        small: "Petite",
        medium: "Moyenne",
        large: "Grande",
      },
      undated: "Sans date",
      filters: {
        author: "Filtrer par auteur",
        date: "Filtrer par date",
        clear: "Effacer les filtres",
      },
      moreActions: "Plus d'actions",
      clearSelection: "Effacer la sélection",
      selectedCount: (count) => plural(count, `${count} sélectionnée`, `${count} sélectionnées`),
    },
    albumSettings: {
      saveToast: {
        loading: "Enregistrement des paramètres de l'album…",
        success: "Paramètres de l'album enregistrés",
        error: "Impossible d'enregistrer les paramètres de l'album",
      },
      archiveToast: {
        loading: "Archivage de l'album…",
        success: "Album archivé",
        error: "Impossible d'archiver l'album",
      },
      backToAlbum: "Retour à l'album",
      editCoverAriaLabel: "Modifier la couverture de l'album",
      noCover: "Pas encore de couverture",
      editCover: "Modifier la couverture",
      albumName: "Nom de l'album",
      archiveAlbum: "Archiver l'album",
      archiveDescription:
        "Masquer cet album sur vos appareils. Les fichiers existants sont conservés et aucune photo n'est supprimée. Les téléchargements automatiques s'arrêtent.",
      coverPickerTitle: "Choisir une couverture",
      coverPickerDescription: "Sélectionnez une photo à utiliser comme couverture de cet album.",
      noPhotos: "Aucune photo dans cet album pour l'instant.",
      useAsCoverAriaLabel: "Utiliser la photo comme couverture de l'album",
      archiveDialogTitle: "Masquer l'album sur vos appareils ?",
      archiveDialogDescription:
        "Les fichiers existants sont conservés et aucune photo n'est supprimée. Les téléchargements automatiques s'arrêtent. Les autres membres peuvent toujours accéder à l'album.",
      organisation: "Organisation",
      organisationEncrypted: "Cet album est chiffré de bout en bout : il ne peut pas être ajouté à une organisation.",
      organisationLockedHint: "Un album ne peut ni quitter son organisation ni être déplacé vers une autre.",
      chooseOrganisation: "Choisir une organisation",
      organisationToast: {
        loading: "Ajout de l'album à l'organisation…",
        success: "Album ajouté à l'organisation",
        error: "Impossible d'ajouter l'album à l'organisation",
      },
    },
    albumEvents: {
      title: "Journal d'activité",
      description: "L'historique des modifications, du plus récent au plus ancien.",
      open: "Afficher le journal d'activité",
      albumId: (id) => `ID de l'album : ${id}`,
      empty: "Aucun événement pour l'instant.",
      loadFailed: "Impossible de charger le journal d'activité",
      setTitle: (author, title) => `${subject(author)} changé le titre de l'album en « ${title} »`,
      setCover: (author) => `${subject(author)} changé la couverture`,
      setDescription: (author) => `${subject(author)} modifié la description d'une photo`,
      addPhoto: (author) => `${subject(author)} ajouté une photo`,
      deletePhoto: (author) => `${subject(author)} supprimé une photo`,
      editPhoto: (author) => `${subject(author)} modifié une photo`,
      markLost: (author) => `${subject(author)} marqué une photo comme perdue`,
      setNickname: (author, member, nickname) =>
        `${subject(author)} défini le surnom de ${member} sur « ${nickname} »`,
      ecoOn: (author) => `${subject(author)} activé le mode éco`,
      ecoOff: (author) => `${subject(author)} désactivé le mode éco`,
      archived: (author) => `${subject(author)} archivé l'album`,
      unarchived: (author) => `${subject(author)} restauré l'album`,
      joined: (author) => `${subject(author)} rejoint l'album`,
      enabledEncryption: (author) => `${subject(author)} activé le chiffrement de bout en bout`,
      setOrganisation: (author) => `${subject(author)} ajouté l'album à une organisation`,
      setOrganisationName: (author, name) => `${subject(author)} défini le nom de l'organisation sur « ${name} »`,
      setPermissions: (author, member) => `${subject(author)} mis à jour les permissions de ${member}`,
    },
    albumMembers: {
      title: "Membres",
      loadFailed: "Impossible de charger les membres",
      unknownMember: (id) => `Utilisateur ${id}`,
      seenJustNow: "Vu à l'instant",
      seen: (when) => `Vu ${when}`,
      you: "Vous",
      editName: "Modifier votre nom",
      removeMember: "Retirer le membre",
      inviteMembers: "Inviter de nouveaux membres",
      removeDialogTitle: (member, album) => `Voulez-vous retirer ${member} de l'album ${album} ?`,
      removeDialogDescription: "Cela annule aussi toutes les invitations en attente.",
      remove: "Retirer",
      yourName: "Votre nom",
      removeToast: {
        loading: "Retrait du membre…",
        success: "Membre retiré",
        error: "Impossible de retirer le membre",
      },
      nicknameToast: {
        loading: "Enregistrement de votre nom…",
        success: "Votre nom a été enregistré",
        error: "Impossible d'enregistrer votre nom",
      },
    },
    addAlbum: {
      trigger: "Ajouter ou rejoindre un album",
      title: "Ajouter ou rejoindre un album",
      description: "Saisissez le nom de l'album ou collez le lien partagé.",
      fieldLabel: "Nom ou lien",
      placeholder: "Nom de l'album ou lien",
      join: "Rejoindre",
      create: "Créer",
      emptyFieldAlert: "Veuillez remplir tous les champs.",
      joinFailed: "Impossible de rejoindre l'album",
      createFailed: "Impossible de créer l'album",
      private: "Privé",
      showAlbums: "Afficher les suggestions",
    },
    importFolder: {
      trigger: "Importer un dossier",
      title: "Importer un dossier",
      description: (count) =>
        plural(
          count,
          "Vantro a détecté 1 chantier. Un album sera créé pour lui.",
          `Vantro a détecté ${count} chantiers. Un album sera créé pour chacun.`,
        ),
      organisation: (organisation) => `Les albums seront créés dans l'organisation ${organisation}.`,
      notEncrypted:
        "Les albums d'une organisation ne sont pas chiffrés de bout en bout, même si le chiffrement est activé sur votre compte.",
      modifiesFiles:
        "Les photos sans date de prise de vue seront modifiées dans leur dossier d'origine : la date de la visite y sera écrite.",
      worksite: "Chantier",
      visits: "Visites",
      photos: "Photos",
      unmatched: (count) =>
        plural(
          count,
          "1 image ne suit pas l'organisation des dossiers et sera ignorée.",
          `${count} images ne suivent pas l'organisation des dossiers et seront ignorées.`,
        ),
      confirm: "Importer",
      scanFailed: "Impossible de lire ce dossier",
      importFailed: "L'import a échoué",
      done: (result) => {
        const summary = `${result.albumsCreated} albums créés, ${result.filesQueued} photos ajoutées, ${result.datesWritten} dates écrites`;
        if (result.failed.length === 0) return summary;
        return `${summary}, ${result.failed.length} photos ignorées (date impossible à écrire)`;
      },
    },
    shareAlbum: {
      share: "Partager",
      title: "Partager l'album",
      description: "Envoyez ce lien aux personnes avec qui vous voulez partager cet album.",
      sharing: "Création du lien d'invitation…",
      copy: "Copier le lien",
      showQrCode: "Afficher le code QR",
      hideQrCode: "Masquer le code QR",
      linkFailed: (error) =>
        `Impossible de générer le lien d'invitation\nErreur : ${error}.\nVeuillez réessayer.`,
      inviteByEmail: "Inviter par e-mail",
      emailsPlaceholder: "camille@example.org, louis@example.org",
      inviteByEmailHint: "Seules les personnes avec qui vous partagez déjà un album peuvent être invitées par e-mail.",
      sendInvitations: "Envoyer les invitations",
      noSharedAlbum: (email) =>
        `${email} : vous ne partagez pas encore d'album, envoyez-lui plutôt le lien`,
      invitationFailed: (email) => `${email} : l'invitation n'a pas pu être envoyée, veuillez réessayer`,
    },
    photoViewer: {
      details: "Détails",
      copyImage: "Copier l'image",
      copyFailed: "Impossible de copier l'image",
      delete: "Supprimer",
      deleteDialogTitle: (count) => plural(count, "Supprimer cette photo ?", `Supprimer ${count} photos ?`),
      deleteDialogDescription: (count) =>
        plural(
          count,
          "Elle sera supprimée de l'album pour tous les membres. Le fichier enregistré par Vantro pour cet album ira à la corbeille.",
          "Elles seront supprimées de l'album pour tous les membres. Les fichiers enregistrés par Vantro pour cet album iront à la corbeille.",
        ),
      deleteForEveryone: "Supprimer pour tout le monde",
      deleteFailed: (count) =>
        plural(count, "Impossible de supprimer la photo", "Impossible de supprimer toutes les photos"),
      previous: "Photo précédente",
      next: "Photo suivante",
      zoomIn: "Zoom avant",
      zoomOut: "Zoom arrière",
      resetZoom: "Réinitialiser le zoom",
      zoomLevel: "Niveau de zoom",
    },
    photoDetails: {
      title: "Détails",
      author: "Auteur",
      unknownAuthor: (id) => `Utilisateur ${id}`,
      noDate: "Sans date",
      taken: "Prise de vue",
      location: "Lieu",
      // The one typographic apostrophe of the French texts.
      originalFileName: "Nom du fichier d’origine",
      qualityLabel: "Qualité",
      resolutions: {
        original: "Original",
        full: "Taille réelle",
        screen: "Aperçu écran",
        thumbnail: "Miniature uniquement",
      },
      sizeUnits: ["o", "Ko", "Mo", "Go"],
    },
    logs: {
      pauseRefreshing: "Suspendre l'actualisation",
      resumeRefreshing: "Reprendre l'actualisation",
      searchPlaceholder: "Rechercher dans les journaux",
      openFolder: "Ouvrir le dossier des journaux",
      noMatch: "Aucune ligne ne correspond à votre recherche.",
    },
    userSettings: {
      saveToast: {
        loading: "Enregistrement des paramètres…",
        success: "Paramètres enregistrés",
        error: "Impossible d'enregistrer les paramètres",
      },
      account: "Compte",
      email: "E-mail",
      userId: "ID utilisateur",
      nickname: "Surnom",
      storage: "Stockage",
      storageDescription:
        "Choisissez où les photos sont enregistrées sur cet ordinateur et comment leurs dossiers sont nommés.",
      configure: "Configurer",
      redownloadAll: "Tout retélécharger",
      redownloadAllHint: "Télécharge à nouveau la meilleure copie disponible de chaque photo.",
      redownloadAllToast: {
        loading: "Planification des téléchargements…",
        success: "Téléchargements planifiés",
        error: "Impossible de planifier les téléchargements",
      },
      logs: "Journaux",
      logsDescription: "Le journal montre ce que le programme a fait, ce qui aide quand quelque chose ne va pas.",
      viewLogs: "Voir les journaux",
      language: "Langue",
      theme: "Thème",
    },
    organisationSettings: {
      title: "Organisation",
      roles: {
        admin: "Administrateur",
        member: "Membre",
      },
      removeMember: "Retirer le membre",
      addMember: "Ajouter des membres",
      add: "Ajouter",
      searchPlaceholder: "Rechercher des personnes",
      roleToast: {
        loading: "Modification du rôle…",
        success: "Rôle modifié",
        error: "Impossible de modifier le rôle",
      },
      addToast: {
        loading: "Ajout des membres…",
        success: "Membres ajoutés",
      },
      addFailed: (users) => `Impossible d'ajouter ${users}`,
      removeToast: {
        loading: "Retrait du membre…",
        success: "Membre retiré",
        error: "Impossible de retirer le membre",
      },
    },
    modeToggle: {
      light: "Clair",
      dark: "Sombre",
      system: "Système",
    },
    downloadPolicy: {
      saveToast: {
        loading: "Enregistrement de la configuration de téléchargement…",
        success: "Configuration de téléchargement enregistrée",
        error: "Impossible d'enregistrer la configuration de téléchargement",
      },
      parameterGroups: {
        folder: "Dossier",
        album: "Album",
        author: "Auteur",
        photo: "Photo",
        date: "Date",
      },
      sampleAlbumName: "Vacances",
      rootFolder: "Dossier racine",
      title: "Configuration de téléchargement",
      insert: "Insérer",
      notSaved: "Non enregistrée sur cet ordinateur",
    },
    login: {
      loginInstead: {
        title: "Ce compte existe déjà",
        description: (email) => `${email} a déjà un compte. Se connecter à la place ?`,
        confirm: "Se connecter à la place",
      },
      createInstead: {
        title: "Pas encore de compte",
        description: (email) => `${email} n'a pas de compte. Le créer à la place ?`,
        confirm: "Créer un compte à la place",
      },
      title: "Connexion",
      welcome: "Bienvenue sur Vantro ! Les instructions de connexion vont s'afficher.",
      scanQrCode: "Scannez ce code QR avec l'application de votre téléphone pour vous connecter.",
      newQrCode: "Nouveau code QR",
      createAccount: "Créer un compte",
      logInWithEmail: "Se connecter par e-mail",
      sendCodeFailed: "Impossible d'envoyer un code à cette adresse. Veuillez réessayer.",
      createAccountDescription:
        "Saisissez votre adresse e-mail : nous vous enverrons un code pour créer votre compte.",
      logInWithEmailDescription: "Saisissez votre adresse e-mail : nous vous enverrons un code pour vous connecter.",
      emailPlaceholder: "nom@example.org",
      checkEmail: "Consultez vos e-mails",
      enterCode: (email) => `Entrez le code à 6 chiffres que nous avons envoyé à ${email}.`,
      verify: "Vérifier",
      resendCode: "Envoyer un nouveau code",
      resendCodeFailed: "Impossible d'envoyer un nouveau code. Revenez en arrière et recommencez.",
      passwordRequired: "Mot de passe requis",
      passwordDescription:
        "Votre compte est protégé par un mot de passe. Saisissez-le pour continuer.",
      passwordPlaceholder: "Mot de passe",
      incorrectPassword: "Mot de passe incorrect",
    },
    saveOnExit: {
      notLoaded: "Valeur pas encore chargée",
    },
  };
}

export const frenchTexts = /* @__PURE__ */ builtOnce(build);

export const fr: Catalogue = /* @__PURE__ */ frenchTexts();
