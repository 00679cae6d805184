// Date.parse for the back end's capture times ("2024-07-14T10:23:45+02:00"
// or "...Z"), read digit by digit: a million photos are parsed before the
// first tiles, and Date.parse takes most of that time. Anything else (a
// fraction of a second, no offset, a day late in a month, an odd year) goes
// to Date.parse, so the answer is always Date.parse's.

const digit = (text: string, at: number): number => text.charCodeAt(at) - 48;
const twoDigits = (text: string, at: number): number => {
  const high = digit(text, at);
  const low = digit(text, at + 1);
  return high >= 0 && high <= 9 && low >= 0 && low <= 9 ? high * 10 + low : -1;
};

// The day of the last time read: neighbours mostly share it.
let lastDay = -1;
let lastDayMs = 0;

export function isoTime(text: string): number {
  const n = text.length;
  if (
    (n !== 20 && n !== 25) ||
    text.charCodeAt(4) !== 45 ||
    text.charCodeAt(7) !== 45 ||
    text.charCodeAt(10) !== 84 ||
    text.charCodeAt(13) !== 58 ||
    text.charCodeAt(16) !== 58
  ) {
    return Date.parse(text);
  }
  const century = twoDigits(text, 0);
  const yearInCentury = twoDigits(text, 2);
  const month = twoDigits(text, 5);
  const day = twoDigits(text, 8);
  const hour = twoDigits(text, 11);
  const minute = twoDigits(text, 14);
  const second = twoDigits(text, 17);
  if (
    century < 1 ||
    yearInCentury < 0 ||
    month < 1 ||
    month > 12 ||
    day < 1 ||
    day > 28 ||
    hour < 0 ||
    hour > 23 ||
    minute < 0 ||
    minute > 59 ||
    second < 0 ||
    second > 59
  ) {
    return Date.parse(text);
  }
  let offsetMinutes = 0;
  if (n === 20) {
    if (text.charCodeAt(19) !== 90) return Date.parse(text);
  } else {
    const sign = text.charCodeAt(19);
    const offsetHours = twoDigits(text, 20);
    const offsetMinute = twoDigits(text, 23);
    if ((sign !== 43 && sign !== 45) || text.charCodeAt(22) !== 58 || offsetHours < 0 || offsetHours > 23 || offsetMinute < 0 || offsetMinute > 59) {
      return Date.parse(text);
    }
    offsetMinutes = (sign === 43 ? 1 : -1) * (offsetHours * 60 + offsetMinute);
  }
  const dayKey = ((century * 100 + yearInCentury) * 100 + month) * 100 + day;
  if (dayKey !== lastDay) {
    lastDay = dayKey;
    lastDayMs = Date.UTC(century * 100 + yearInCentury, month - 1, day);
  }
  return lastDayMs + ((hour * 60 + minute - offsetMinutes) * 60 + second) * 1000;
}
