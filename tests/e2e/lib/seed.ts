// The init.sql that points a program under test at the fake service.
//
// The program runs init.sql (beside its database) at every start, after
// opening the database and before it reads the service address and its
// device token, and skips one that other users may write: the harness writes
// it 0600. Every statement here is idempotent, so later starts change nothing
// the program changed itself (a signed-in account, its albums).
//
// For a seeded client (a user the fake created with its bound device token)
// it also writes what the program writes when it registers after signing in
// (Dao::register_device): the master album's web id, the registration flag,
// the address and the user id; with the token in the config row the program
// then polls the fake as that user without any sign-in.
import type { SeededUser } from "./fake.ts";

export interface InitSqlOptions {
  /** The fake's base URL (fake.baseUrl): "http://127.0.0.1:<port>/". */
  baseUrl: string;
  /** How often the program polls the service; whole seconds, at least 1 (the program's shortest period). 1000 unless set. */
  pollIntervalMs?: number;
  /** A client that starts signed in as this user of the fake. */
  seededUser?: SeededUser;
  /** The download-policy script (config.download_policy); the program's default unless set. */
  downloadPolicy?: string;
  /** The root folder of downloaded photos (config.local_storage_root). */
  localStorageRoot?: string;
}

/** SQL text literal. */
export function sqlText(value: string): string {
  if (value.includes("\0")) throw new Error("init.sql: a text holds NUL");
  return `'${value.replaceAll("'", "''")}'`;
}

function sqlInteger(value: number, what: string): string {
  if (!Number.isSafeInteger(value)) throw new Error(`init.sql: ${what} ${value} is not an integer`);
  return String(value);
}

export function initSql(opts: InitSqlOptions): string {
  const url = new URL(opts.baseUrl);
  if (url.protocol !== "http:" || !url.pathname.endsWith("/")) {
    throw new Error(`init.sql: ${opts.baseUrl} is not an http base URL ending in "/"`);
  }
  const pollSeconds = Math.max(1, Math.ceil((opts.pollIntervalMs ?? 1000) / 1000));
  const lines = [
    "-- Written by the end-to-end harness (tests/e2e/lib/seed.ts).",
    `UPDATE config SET api_base_url = ${sqlText(opts.baseUrl)}, poll_server_interval = ${pollSeconds};`,
  ];
  if (opts.downloadPolicy !== undefined) {
    lines.push(`UPDATE config SET download_policy = ${sqlText(opts.downloadPolicy)};`);
  }
  if (opts.localStorageRoot !== undefined) {
    lines.push(`UPDATE config SET local_storage_root = ${sqlText(opts.localStorageRoot)};`);
  }
  const user = opts.seededUser;
  if (user) {
    if (!/^[0-9a-f]{64}$/.test(user.device_token)) {
      throw new Error(`init.sql: device token ${JSON.stringify(user.device_token)} is not 64 lower-case hex digits`);
    }
    lines.push(
      `UPDATE config SET device_access_token = X'${user.device_token}';`,
      // As Dao::register_device: the master album (id 0) takes the master group's id ...
      `UPDATE albums SET web_id = ${sqlInteger(user.master_group_id, "master_group_id")} WHERE id = 0;`,
      // ... and the device counts as registered for that account.
      `UPDATE config SET is_device_registered = 1, email = ${sqlText(user.email)}, user_id = ${sqlInteger(user.user_id, "user_id")};`,
    );
  }
  return `${lines.join("\n")}\n`;
}
