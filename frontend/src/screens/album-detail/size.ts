// File sizes as the details panel writes them.

/** Bytes unrounded; larger units (1024 apart, up to the last one given) with
 * exactly one decimal in the locale; a no-break space before the unit. */
export function formatSize(bytes: number, units: readonly string[], locale: string): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number =
    unit === 0
      ? String(value)
      : new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(value);
  return `${number}\u00a0${units[unit] ?? ""}`;
}
