// The bounds on what the journeys wait for, in one place. Each is far above
// what the thing takes on a quiet machine (at least ten times), so that only
// a program that never does it fails a journey; none is a time anything must
// take, and nothing is proven by waiting one out. All stay far below a
// test's own bound (vitest.config.ts), also added up along a journey, so
// that a miss names what was waited for.
export const budgets = {
  // A start to its inspector server, its WebDriver session or its drawn
  // page: one to two seconds.
  startMs: 60_000,
  // The page showing what a click, a key or an answer changed: tens of
  // milliseconds, a few hundred for a screen that loads its data.
  screenMs: 30_000,
  // A request reaching the fake, a window shown or hidden, a tool's answer,
  // a process ending on a signal: milliseconds to a second.
  reactionMs: 30_000,
  // Photos and journal entries on their way between programs through the
  // fake (passes, uploads, downloads): a few seconds.
  syncMs: 90_000,
};
