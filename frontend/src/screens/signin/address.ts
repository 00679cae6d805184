/** Whether a (trimmed) e-mail address is worth sending a code to: something
 * before the first "@", a "." somewhere after it, and not a "." at the end.
 * The service checks the rest. */
export function isAcceptedAddress(address: string): boolean {
  const at = address.indexOf("@");
  return at > 0 && address.slice(at + 1).includes(".") && !address.endsWith(".");
}
