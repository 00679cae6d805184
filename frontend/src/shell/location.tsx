// The main layout's location, handed to every screen with the function that
// replaces it.
import { createContext, useContext } from "react";
import type { Location } from "./types";

export interface LocationState {
  location: Location;
  setLocation: (location: Location) => void;
}

export const LocationContext = createContext<LocationState | null>(null);

export function useLocation(): LocationState {
  const state = useContext(LocationContext);
  if (state === null) throw new Error("Not in LocationContext");
  return state;
}

// For a switch over the pages that must cover them all.
export function unhandledCase(value: never): never {
  throw new Error("Unhandled case: " + JSON.stringify(value));
}
