// Invitation links: "https://<web host>/i#<id>" (scheme and "www." optional)
// or "vantro://i#<id>". Only the first link of a list counts, and only when
// the whole text is such a link.

const idAlphabet = "[A-Za-z0-9_=/+-]+";

function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
}

export function invitationPattern(webHost: string): RegExp {
  return new RegExp(`^(?:(?:https?://)?(?:www\\.)?${escapeRegex(webHost)}/i|vantro://i)#(${idAlphabet})$`);
}

// The invitation id of the list's first link, or null when it is none.
export function invitationId(urls: readonly string[] | null | undefined, pattern: RegExp): string | null {
  const first = urls?.[0];
  if (typeof first !== "string") return null;
  return pattern.exec(first)?.[1] ?? null;
}
