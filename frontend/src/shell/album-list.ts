// The album list refresh of the root. Refreshes may overlap (an event arrives
// while a load is still out) and their answers may come back in any order:
// each refresh is numbered, and an answer older than one already applied is
// dropped, so a slow stale answer can never bring back an archived album or
// hide a new one.

export interface AlbumListRefresher {
  // Resolves once this refresh's answer is applied, dropped or failed.
  refresh(): Promise<void>;
}

export function albumListRefresher<T>(load: () => Promise<T>, apply: (albums: T) => void): AlbumListRefresher {
  let started = 0;
  let applied = 0;
  return {
    async refresh() {
      started += 1;
      const number = started;
      let albums: T;
      try {
        albums = await load();
      } catch (error) {
        console.error("Unable to refresh albums", error);
        return;
      }
      if (number < applied) return;
      applied = number;
      apply(albums);
    },
  };
}
