import { clsx, type ClassValue } from "clsx";
import { mergeClasses } from "./class-merge";

// Joins class names; a later Tailwind class wins over an earlier one of the
// same kind, so callers can override a component's defaults.
export function cn(...inputs: ClassValue[]): string {
  return mergeClasses(clsx(inputs));
}
