// Reading the e-mail field of the sharing dialog and wording what the back
// end refused.
import type { Catalogue } from "@/i18n/catalogue";

import type { InviteFailure } from "@/bridge/forms";


/** The addresses of the field: split at every run of white space, commas and
 * semicolons, empty parts dropped. Addresses that differ only in letter case
 * are one person: they keep the place of the first occurrence and the
 * spelling of the last (the one the user typed most recently). */
export function splitAddresses(text: string): string[] {
  const byKey = new Map<string, string>();
  for (const part of text.split(/[\s,;]+/)) {
    if (part === "") continue;
    // Map keeps the insertion place when an existing key is set again.
    byKey.set(part.toLowerCase(), part);
  }
  return [...byKey.values()];
}

/** One message per failure in the answer's order, a message repeated only
 * once. */
export function failureMessages(failures: readonly InviteFailure[], t: Catalogue): string[] {
  const messages = failures.map((failure) =>
    failure.reason === "no-shared-album"
      ? t.shareAlbum.noSharedAlbum(failure.email)
      : t.shareAlbum.invitationFailed(failure.email),
  );
  return [...new Set(messages)];
}

/** What the field holds after a sending with failures: the refused
 * addresses, one per line. */
export function failedAddressesText(failures: readonly InviteFailure[]): string {
  return failures.map((failure) => failure.email).join("\n");
}
