import { builtOnce, plural, type Language, type Overrides } from "./catalogue";

// The tarnvale edition presents albums as building projects: archiving closes a
// project, restoring reopens it, and the members are the project team. It
// changes words only. Every group given here is complete (the merge replaces
// groups whole); parameterGroups repeats four base texts for that reason.

// Built only when the page boots in this edition.
function build(): Record<Language, Overrides> {
  return {
    en: {
      sidebar: {
        albums: "Projects",
        addOrJoinAlbum: "Add or join project",
      },
      albumGrid: {
        title: "Projects",
        archivedTitle: "Closed projects",
        searchPlaceholder: "Search projects",
        showArchived: "Closed projects",
        backToAlbums: "Back to projects",
        noArchived: "No closed projects.",
        coverAlt: (album) => `Project cover for ${album}`,
        restoreAriaLabel: (album) => `Reopen ${album}`,
        restoreAlbum: "Reopen project",
        addAlbumAriaLabel: "Add project",
        restoreToast: {
          loading: "Reopening project...",
          success: "Project reopened",
          error: "Could not reopen project",
        },
        restoreDialogTitle: "Reopen project?",
        restoreDialogDescription:
          "This project will reappear in your projects and automatic downloads will resume on your devices.",
      },
      albumDetail: {
        settings: "Project settings",
      },
      albumSettings: {
        saveToast: {
          loading: "Saving project settings...",
          success: "Project settings saved",
          error: "Could not save project settings",
        },
        archiveToast: {
          loading: "Closing project...",
          success: "Project closed",
          error: "Could not close project",
        },
        backToAlbum: "Back to project",
        editCoverAriaLabel: "Edit project cover",
        albumName: "Project name",
        archiveAlbum: "Close project",
        archiveDescription:
          "A closed project is hidden on your devices. Existing files are kept and no photos are deleted. Automatic downloads stop.",
        coverPickerDescription: "Select a photo to use as this project's cover.",
        noPhotos: "No photos in this project yet.",
        useAsCoverAriaLabel: "Use photo as project cover",
        archiveDialogTitle: "Close project?",
        archiveDialogDescription:
          "It will be hidden on your devices. Existing files are kept and no photos are deleted. Automatic downloads stop. Other team members can still access the project.",
        organisationEncrypted: "This project is end-to-end encrypted, so it can't be added to an organisation.",
        organisationLockedHint: "A project can't be removed from its organisation or moved to another one.",
        organisationToast: {
          loading: "Adding project to organisation...",
          success: "Project added to organisation",
          error: "Could not add project to organisation",
        },
      },
      albumMembers: {
        title: "Project team",
        loadFailed: "Couldn't load the project team",
        removeMember: "Remove team member",
        inviteMembers: "Invite team members",
        // removeDialogTitle keeps the base text in English.
        removeToast: {
          loading: "Removing team member...",
          success: "Team member removed",
          error: "Could not remove team member",
        },
      },
      addAlbum: {
        trigger: "Add or join project",
        title: "Add or join a project",
        description: "Write the name of your project or paste the shared link.",
        placeholder: "Project name or url",
        joinFailed: "Failed to join a project",
        createFailed: "Failed to create project",
      },
      shareAlbum: {
        title: "Share the project",
        description: "Send this link to everyone working on the project.",
        emailsPlaceholder: "emma.clarke@example.com, lucas.reed@example.com",
        inviteByEmailHint: "Only people you already share a project with can be invited by email.",
        noSharedAlbum: (email) => `${email}: you don't share a project yet, send them the link instead`,
      },
      photoViewer: {
        deleteDialogDescription: (count) =>
          plural(
            count,
            "It will be deleted from the project for all members. The file Vantro saved for this project will go to the trash.",
            "They will be deleted from the project for all members. The files Vantro saved for this project will go to the trash.",
          ),
      },
      downloadPolicy: {
        parameterGroups: {
          folder: "Folder",
          album: "Project",
          author: "Author",
          photo: "Photo",
          date: "Date",
        },
        sampleAlbumName: "Riverside Apartments",
      },
    },
    fr: {
      sidebar: {
        albums: "Chantiers",
        addOrJoinAlbum: "Ajouter ou rejoindre un chantier",
      },
      albumGrid: {
        title: "Chantiers",
        archivedTitle: "Chantiers clôturés",
        searchPlaceholder: "Rechercher des chantiers",
        showArchived: "Chantiers clôturés",
        backToAlbums: "Retour aux chantiers",
        noArchived: "Aucun chantier clôturé.",
        coverAlt: (album) => `Couverture du chantier ${album}`,
        restoreAriaLabel: (album) => `Rouvrir ${album}`,
        restoreAlbum: "Rouvrir le chantier",
        addAlbumAriaLabel: "Ajouter un chantier",
        restoreToast: {
          loading: "Réouverture du chantier…",
          success: "Chantier rouvert",
          error: "Impossible de rouvrir le chantier",
        },
        restoreDialogTitle: "Rouvrir le chantier ?",
        restoreDialogDescription:
          "Ce chantier réapparaîtra parmi vos chantiers et les téléchargements automatiques reprendront sur vos appareils.",
      },
      albumDetail: {
        settings: "Paramètres du chantier",
      },
      albumSettings: {
        saveToast: {
          loading: "Enregistrement des paramètres du chantier…",
          success: "Paramètres du chantier enregistrés",
          error: "Impossible d'enregistrer les paramètres du chantier",
        },
        archiveToast: {
          loading: "Clôture du chantier…",
          success: "Chantier clôturé",
          error: "Impossible de clôturer le chantier",
        },
        backToAlbum: "Retour au chantier",
        editCoverAriaLabel: "Modifier la couverture du chantier",
        albumName: "Nom du chantier",
        archiveAlbum: "Clôturer le chantier",
        archiveDescription:
          "Un chantier clôturé est masqué sur vos appareils. Les fichiers existants sont conservés et aucune photo n'est supprimée. Les téléchargements automatiques s'arrêtent.",
        coverPickerDescription: "Sélectionnez une photo à utiliser comme couverture de ce chantier.",
        noPhotos: "Aucune photo de ce chantier pour l'instant.",
        useAsCoverAriaLabel: "Utiliser la photo comme couverture du chantier",
        archiveDialogTitle: "Clôturer le chantier ?",
        archiveDialogDescription:
          "Le chantier sera masqué sur vos appareils. Les fichiers existants sont conservés et aucune photo n'est supprimée. Les téléchargements automatiques s'arrêtent. Les autres intervenants peuvent toujours accéder au chantier.",
        organisationEncrypted: "Ce chantier est chiffré de bout en bout : il ne peut pas être ajouté à une organisation.",
        organisationLockedHint: "Un chantier ne peut ni quitter son organisation ni être déplacé vers une autre.",
        organisationToast: {
          loading: "Ajout du chantier à l'organisation…",
          success: "Chantier ajouté à l'organisation",
          error: "Impossible d'ajouter le chantier à l'organisation",
        },
      },
      albumMembers: {
        title: "Intervenants",
        loadFailed: "Impossible de charger les intervenants",
        removeMember: "Retirer l'intervenant",
        inviteMembers: "Inviter de nouveaux intervenants",
        removeDialogTitle: (member, album) => `Voulez-vous retirer ${member} du chantier ${album} ?`,
        removeToast: {
          loading: "Retrait de l'intervenant…",
          success: "Intervenant retiré",
          error: "Impossible de retirer l'intervenant",
        },
      },
      addAlbum: {
        trigger: "Ajouter ou rejoindre un chantier",
        title: "Ajouter ou rejoindre un chantier",
        description: "Saisissez le nom du chantier ou collez le lien partagé.",
        placeholder: "Nom du chantier ou lien",
        joinFailed: "Impossible de rejoindre le chantier",
        createFailed: "Impossible de créer le chantier",
      },
      shareAlbum: {
        title: "Partager le chantier",
        description: "Envoyez ce lien aux intervenants du chantier.",
        emailsPlaceholder: "camille.dubois@example.org, louis.martin@example.org",
        inviteByEmailHint:
          "Seules les personnes avec qui vous partagez déjà un chantier peuvent être invitées par e-mail.",
        noSharedAlbum: (email) =>
          `${email} : vous ne partagez pas encore de chantier, envoyez-lui plutôt le lien`,
      },
      photoViewer: {
        deleteDialogDescription: (count) =>
          plural(
            count,
            "Elle sera supprimée du chantier pour tous les membres. Le fichier enregistré par Vantro pour ce chantier ira à la corbeille.",
            "Elles seront supprimées du chantier pour tous les membres. Les fichiers enregistrés par Vantro pour ce chantier iront à la corbeille.",
          ),
      },
      downloadPolicy: {
        parameterGroups: {
          folder: "Dossier",
          album: "Chantier",
          author: "Auteur",
          photo: "Photo",
          date: "Date",
        },
        sampleAlbumName: "Résidence Les Tilleuls",
      },
    },
    nl: {
      sidebar: {
        albums: "Werven",
        addOrJoinAlbum: "Werf toevoegen of deelnemen",
      },
      albumGrid: {
        title: "Werven",
        archivedTitle: "Afgesloten werven",
        searchPlaceholder: "Werven zoeken",
        showArchived: "Afgesloten werven",
        backToAlbums: "Terug naar werven",
        noArchived: "Geen afgesloten werven.",
        coverAlt: (album) => `Omslag van werf ${album}`,
        restoreAriaLabel: (album) => `${album} heropenen`,
        restoreAlbum: "Werf heropenen",
        addAlbumAriaLabel: "Werf toevoegen",
        restoreToast: {
          loading: "Werf heropenen…",
          success: "Werf heropend",
          error: "Kan werf niet heropenen",
        },
        restoreDialogTitle: "Werf heropenen?",
        restoreDialogDescription:
          "Deze werf verschijnt weer tussen je werven en automatische downloads worden hervat op je apparaten.",
      },
      albumDetail: {
        settings: "Werfinstellingen",
      },
      albumSettings: {
        saveToast: {
          loading: "Werfinstellingen opslaan…",
          success: "Werfinstellingen opgeslagen",
          error: "Kan werfinstellingen niet opslaan",
        },
        archiveToast: {
          loading: "Werf afsluiten…",
          success: "Werf afgesloten",
          error: "Kan werf niet afsluiten",
        },
        backToAlbum: "Terug naar werf",
        editCoverAriaLabel: "Omslag van de werf bewerken",
        albumName: "Naam van de werf",
        archiveAlbum: "Werf afsluiten",
        archiveDescription:
          "Een afgesloten werf wordt verborgen op je apparaten. Bestaande bestanden blijven bewaard en er worden geen foto's verwijderd. Automatische downloads stoppen.",
        coverPickerDescription: "Selecteer een foto om als omslag van deze werf te gebruiken.",
        noPhotos: "Nog geen foto's van deze werf.",
        useAsCoverAriaLabel: "Foto als omslag van de werf gebruiken",
        archiveDialogTitle: "Werf afsluiten?",
        archiveDialogDescription:
          "De werf wordt verborgen op je apparaten. Bestaande bestanden blijven bewaard en er worden geen foto's verwijderd. Automatische downloads stoppen. Andere betrokkenen hebben nog steeds toegang tot de werf.",
        organisationEncrypted:
          "Deze werf is end-to-end versleuteld en kan daarom niet aan een organisatie worden toegevoegd.",
        organisationLockedHint: "Een werf kan niet uit zijn organisatie worden gehaald of naar een andere worden verplaatst.",
        organisationToast: {
          loading: "Werf toevoegen aan organisatie…",
          success: "Werf toegevoegd aan organisatie",
          error: "Kan werf niet toevoegen aan organisatie",
        },
      },
      albumMembers: {
        title: "Betrokkenen",
        loadFailed: "Kan de betrokkenen niet laden",
        removeMember: "Betrokkene verwijderen",
        inviteMembers: "Nieuwe betrokkenen uitnodigen",
        removeDialogTitle: (member, album) => `Wil je ${member} uit werf ${album} verwijderen?`,
        removeToast: {
          loading: "Betrokkene verwijderen…",
          success: "Betrokkene verwijderd",
          error: "Kan betrokkene niet verwijderen",
        },
      },
      addAlbum: {
        trigger: "Werf toevoegen of deelnemen",
        title: "Een werf toevoegen of eraan deelnemen",
        description: "Schrijf de naam van de werf of plak de gedeelde link.",
        placeholder: "Naam van de werf of link",
        joinFailed: "Deelnemen aan de werf is mislukt",
        createFailed: "Werf aanmaken is mislukt",
      },
      shareAlbum: {
        title: "De werf delen",
        description: "Stuur deze link naar iedereen die op de werf werkt.",
        emailsPlaceholder: "sanne.peeters@example.org, daan.jansen@example.org",
        inviteByEmailHint: "Alleen mensen met wie je al een werf deelt, kun je via e-mail uitnodigen.",
        noSharedAlbum: (email) => `${email}: jullie delen nog geen werf, stuur in plaats daarvan de link`,
      },
      photoViewer: {
        deleteDialogDescription: (count) =>
          plural(
            count,
            "De foto wordt voor alle leden uit de werf verwijderd. Het bestand dat Vantro voor deze werf heeft opgeslagen, gaat naar de prullenbak.",
            "De foto's worden voor alle leden uit de werf verwijderd. De bestanden die Vantro voor deze werf heeft opgeslagen, gaan naar de prullenbak.",
          ),
      },
      downloadPolicy: {
        parameterGroups: {
          folder: "Map",
          album: "Werf",
          author: "Auteur",
          photo: "Foto",
          date: "Datum",
        },
        sampleAlbumName: "Residentie De Linde",
      },
    },
  };
}

export const tarnvaleTexts = /* @__PURE__ */ builtOnce(build);

export const tarnvale: Record<Language, Overrides> = /* @__PURE__ */ tarnvaleTexts();
