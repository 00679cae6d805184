// The fake service as the end-to-end journeys use it: build/tests/vantro_fake_service
// in a process group of its own, and a typed client of its control API
// (tests/fake_service/control_api.hpp says what each call does).
//
// Control calls (all JSON, loopback only; none of them enters the request log
// or the protocol violations, so both hold only what the programs sent):
//   POST /__test/users                 createUser({ email, edition })
//   GET  /__test/users?email=          findUser(email)           (extra)
//   POST /__test/edition               setEdition(userId, edition) (extra)
//   POST /__test/organisations         createOrganisation({ id?, name })
//   POST /__test/organisation-members  addOrganisationMember({ organisation_id, user_id, role })
//   GET  /__test/outbox?email=         latestCode(email)
//   GET  /__test/requests?since=       requests(since)
//   GET  /__test/log-position          logPosition()             (extra)
//   GET  /__test/violations            violations()
//   POST /__test/wait                  waitFor({ path, method?, prefix?, user_id?, since?, status?, count?, timeout_ms })
//   GET  /__test/groups?user_id=       groups(userId?)           (extra)
//   POST /__test/wait-files            waitForFiles({ count, resolution?, user_id?, group_id?, timeout_ms }) (extra)
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { budgets } from "./budgets";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

/** Where `make build` puts the fake; VANTRO_BUILD_DIR names another build folder. */
export function fakeServicePath(): string {
  const buildDir = process.env.VANTRO_BUILD_DIR ?? resolve(repoRoot, "build");
  return resolve(buildDir, "tests/vantro_fake_service");
}

export interface SeededUser {
  user_id: number;
  email: string;
  /** 64 lower-case hex digits, bound to the user: seed.ts writes it into a client's database. */
  device_token: string;
  master_group_id: number;
}

export interface FoundUser {
  user_id: number;
  email: string;
  master_group_id: number;
  edition: string | null;
}

export interface LoggedRequest {
  /** From 1, in order of arrival. */
  n: number;
  method: string;
  /** The URL path without the query, e.g. "/notifications/user" or "/storage/blob-700001". */
  path: string;
  /** 0 while not answered yet. */
  status: number;
  /** The user of the request's bound device (for storage URLs, of the ticket's device) when it came; null for none. */
  user_id: number | null;
}

export interface WaitQuery {
  /** Compared with the whole path (a missing leading "/" is added), or its start with `prefix`. */
  path: string;
  method?: string;
  prefix?: boolean;
  user_id?: number;
  /** Only requests numbered above this (0). */
  since?: number;
  status?: number;
  /** The count-th match is answered (1). */
  count?: number;
  timeout_ms: number;
}

export interface FakeGroup {
  id: number;
  kind: "master" | "album";
  creator: number;
  /** User ids in joining order. */
  members: number[];
  journal_length: number;
  organisation_id: number | null;
  /** The files offered in the group; `stored`: resolutions of which the service holds a piece. */
  files: { content_fingerprint: string; stored: string[] }[];
}

export interface WaitFilesQuery {
  /** At least this many files of the chosen album groups with a stored piece of `resolution`. */
  count: number;
  resolution?: "thumbnail" | "screen" | "full" | "original";
  user_id?: number;
  group_id?: number;
  timeout_ms: number;
}

export class FakeError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly body: unknown,
  ) {
    super(message);
  }
}

export interface StartFakeOptions {
  /** The first organisation id the fake hands out (9001 unless set). */
  firstOrganisationId?: number;
  /** The binary (fakeServicePath() unless set). */
  binary?: string;
  /** Milliseconds to wait for the port line (budgets.startMs). */
  startTimeoutMs?: number;
}

export interface Fake {
  /** "http://127.0.0.1:<port>/": what a client's config row holds (seed.ts). */
  readonly baseUrl: string;
  readonly port: number;
  /** The fake's pid; also its process group's id. */
  readonly pid: number;
  /** Everything the fake wrote to stderr so far. */
  stderr(): string;

  /** A user with a master group and a bound device token. The program stores only the editions it knows ("tarnvale"); null for none. */
  createUser(user: { email: string; edition?: string | null }): Promise<SeededUser>;
  findUser(email: string): Promise<FoundUser | null>;
  /** What user/account-info answers for the user from now on. */
  setEdition(userId: number, edition: string | null): Promise<void>;
  createOrganisation(organisation: { id?: number; name: string }): Promise<{ id: number }>;
  addOrganisationMember(member: {
    organisation_id: number;
    user_id: number;
    role: "admin" | "member";
  }): Promise<void>;
  /** The code mailed last to the address, or null when none was. */
  latestCode(email: string): Promise<string | null>;
  requests(since?: number): Promise<LoggedRequest[]>;
  /** The number of the latest logged request (0 for none): `since` for what comes next. */
  logPosition(): Promise<number>;
  violations(): Promise<string[]>;
  /** The matching request once answered; throws FakeError (status 408) on timeout. */
  waitFor(query: WaitQuery): Promise<LoggedRequest>;
  groups(userId?: number): Promise<FakeGroup[]>;
  /** The chosen groups once enough files are stored; throws FakeError (408) on timeout. */
  waitForFiles(query: WaitFilesQuery): Promise<FakeGroup[]>;

  /** Closes the fake's stdin (it then exits 0), kills its group if it lingers; resolves with its exit code. */
  stop(): Promise<number | null>;
}

/** Starts build/tests/vantro_fake_service; resolves once it listens. */
export async function startFake(opts: StartFakeOptions = {}): Promise<Fake> {
  const binary = opts.binary ?? fakeServicePath();
  if (!existsSync(binary)) throw new Error(`${binary} is missing: run make build`);
  const args = opts.firstOrganisationId === undefined ? [] : ["--first-organisation-id", String(opts.firstOrganisationId)];
  // detached: a process group of its own, so that teardown can kill it (and
  // anything it might start) by group, and a signal to ours does not reach it.
  const child = spawn(binary, args, { detached: true, stdio: ["pipe", "pipe", "pipe"] });
  // Writing to the stdin of a fake that died must not end the test run.
  child.stdin?.on("error", () => undefined);
  let stderr = "";
  child.stderr?.setEncoding("utf8");
  child.stderr?.on("data", (chunk: string) => {
    stderr += chunk;
  });
  const port = await readPort(child, opts.startTimeoutMs ?? budgets.startMs, () => stderr);
  return new RunningFake(child, port, () => stderr);
}

function readPort(child: ChildProcess, timeoutMs: number, stderr: () => string): Promise<number> {
  return new Promise((resolvePort, reject) => {
    let text = "";
    const fail = (why: string) => {
      cleanup();
      killGroup(child);
      reject(new Error(`vantro_fake_service ${why}; stderr: ${stderr()}`));
    };
    const timer = setTimeout(() => fail(`printed no port within ${timeoutMs} ms`), timeoutMs);
    const onData = (chunk: string) => {
      text += chunk;
      const newline = text.indexOf("\n");
      if (newline < 0) return;
      const line = text.slice(0, newline).trim();
      cleanup();
      if (!/^\d+$/.test(line)) return fail(`printed ${JSON.stringify(line)}, not a port`);
      resolvePort(Number(line));
    };
    const onExit = (code: number | null, signal: NodeJS.Signals | null) => fail(`ended (${code ?? signal}) before listening`);
    const onError = (error: Error) => fail(`could not start: ${error.message}`);
    function cleanup() {
      clearTimeout(timer);
      child.stdout?.off("data", onData);
      child.off("exit", onExit);
      child.off("error", onError);
    }
    child.stdout?.setEncoding("utf8");
    child.stdout?.on("data", onData);
    child.once("exit", onExit);
    child.once("error", onError);
  });
}

function killGroup(child: ChildProcess) {
  if (child.pid === undefined) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // Gone already.
  }
}

class RunningFake implements Fake {
  readonly baseUrl: string;
  private readonly exited: Promise<number | null>;

  constructor(
    private readonly child: ChildProcess,
    readonly port: number,
    readonly stderr: () => string,
  ) {
    this.baseUrl = `http://127.0.0.1:${port}/`;
    this.exited = new Promise((done) => {
      if (child.exitCode !== null) done(child.exitCode);
      else child.once("exit", (code) => done(code));
    });
  }

  get pid(): number {
    return this.child.pid ?? -1;
  }

  private async call<T>(method: "GET" | "POST", path: string, body?: unknown, allow: number[] = []): Promise<{ status: number; body: T }> {
    const answer = await fetch(`http://127.0.0.1:${this.port}/__test/${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new FakeError(`${method} /__test/${path}: ${answer.status}, not JSON: ${text}`, answer.status, text);
    }
    if (!answer.ok && !allow.includes(answer.status)) {
      throw new FakeError(`${method} /__test/${path}: ${answer.status} ${text}`, answer.status, parsed);
    }
    return { status: answer.status, body: parsed as T };
  }

  async createUser(user: { email: string; edition?: string | null }): Promise<SeededUser> {
    return (await this.call<SeededUser>("POST", "users", { email: user.email, edition: user.edition ?? null })).body;
  }

  async findUser(email: string): Promise<FoundUser | null> {
    const found = await this.call<FoundUser>("GET", `users?email=${encodeURIComponent(email)}`, undefined, [404]);
    return found.status === 404 ? null : found.body;
  }

  async setEdition(userId: number, edition: string | null): Promise<void> {
    await this.call("POST", "edition", { user_id: userId, edition });
  }

  async createOrganisation(organisation: { id?: number; name: string }): Promise<{ id: number }> {
    return (await this.call<{ id: number }>("POST", "organisations", organisation)).body;
  }

  async addOrganisationMember(member: { organisation_id: number; user_id: number; role: "admin" | "member" }): Promise<void> {
    await this.call("POST", "organisation-members", member);
  }

  async latestCode(email: string): Promise<string | null> {
    const found = await this.call<{ code: string }>("GET", `outbox?email=${encodeURIComponent(email)}`, undefined, [404]);
    return found.status === 404 ? null : found.body.code;
  }

  async requests(since = 0): Promise<LoggedRequest[]> {
    return (await this.call<LoggedRequest[]>("GET", `requests?since=${since}`)).body;
  }

  async logPosition(): Promise<number> {
    return (await this.call<{ n: number }>("GET", "log-position")).body.n;
  }

  async violations(): Promise<string[]> {
    return (await this.call<string[]>("GET", "violations")).body;
  }

  async waitFor(query: WaitQuery): Promise<LoggedRequest> {
    try {
      return (await this.call<LoggedRequest>("POST", "wait", query)).body;
    } catch (error) {
      throw withContext(error, `waiting for ${JSON.stringify(query)}`);
    }
  }

  async groups(userId?: number): Promise<FakeGroup[]> {
    return (await this.call<FakeGroup[]>("GET", userId === undefined ? "groups" : `groups?user_id=${userId}`)).body;
  }

  async waitForFiles(query: WaitFilesQuery): Promise<FakeGroup[]> {
    try {
      return (await this.call<FakeGroup[]>("POST", "wait-files", query)).body;
    } catch (error) {
      throw withContext(error, `waiting for files ${JSON.stringify(query)}`);
    }
  }

  async stop(): Promise<number | null> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin?.end();
      const lingering = setTimeout(() => killGroup(this.child), budgets.reactionMs);
      const code = await this.exited;
      clearTimeout(lingering);
      return code;
    }
    return this.exited;
  }
}

function withContext(error: unknown, context: string): unknown {
  if (error instanceof FakeError) return new FakeError(`${context}: ${error.message}`, error.status, error.body);
  return error;
}
