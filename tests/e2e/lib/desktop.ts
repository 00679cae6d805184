// The desktop around a program under test, as a person or a desktop shell
// would touch it: its windows on the X display (vantro_visible_windows), a
// window manager's close (vantro_close_window), the X clipboard (xclip), its
// tray menu over its session bus (gdbus, through the StatusNotifierWatcher
// that vantro_bus_fakes owns there), and what it asked the file manager to
// show (the record file of vantro_bus_fakes).
//
// Every call runs a short-lived tool with a time limit and throws when the
// tool fails in a way the caller did not ask to tolerate.
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { budgets } from "./budgets";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.VANTRO_BUILD_DIR ?? path.resolve(here, "../../../build");
export const closeWindowTool = path.join(buildDir, "tests", "vantro_close_window");
const visibleWindowsTool = path.join(buildDir, "tests", "vantro_visible_windows");

const toolTimeoutMs = budgets.reactionMs;

interface ToolResult {
  code: number;
  stdout: string;
  stderr: string;
}

// Runs a tool to its end; a non-zero exit is a result, not an exception.
function run(file: string, args: string[], env: Record<string, string>, timeoutMs = toolTimeoutMs): Promise<ToolResult> {
  return new Promise((resolve, reject) => {
    execFile(
      file,
      args,
      { env: { ...process.env, ...env }, timeout: timeoutMs, killSignal: "SIGKILL", encoding: "utf8" },
      (error, stdout, stderr) => {
        if (error === null) {
          resolve({ code: 0, stdout, stderr });
          return;
        }
        const code = (error as NodeJS.ErrnoException & { code?: unknown }).code;
        if (typeof code === "number") {
          resolve({ code, stdout, stderr });
          return;
        }
        reject(new Error(`${path.basename(file)} ${args.join(" ")}: ${error.message} ${stderr}`.trim()));
      },
    );
  });
}

function displayEnv(display: string | undefined): Record<string, string> {
  const chosen = display ?? process.env.DISPLAY;
  if (chosen === undefined || chosen === "") throw new Error("no X display given and DISPLAY is not set");
  return { DISPLAY: chosen };
}

// ---------------------------------------------------------------- windows

// The ids (decimal) of the windows of a process that are mapped and viewable
// now. GTK's hidden group leader is never among them. Not xdotool's search:
// it ends with Xlib's exit status 1 and no answer when any window on the
// display goes away during its walk, which read as "no windows".
export async function visibleWindows(pid: number, display?: string): Promise<string[]> {
  const result = await run(visibleWindowsTool, [String(pid)], displayEnv(display));
  if (result.code !== 0) throw new Error(`vantro_visible_windows ${pid} (${result.code}): ${result.stderr.trim()}`);
  return result.stdout.split("\n").map((line) => line.trim()).filter((line) => line !== "");
}

// Sends the window WM_DELETE_WINDOW as a window manager's close button does.
// Throws when the window does not exist or does not take that message.
export async function closeWindow(windowId: string, display?: string): Promise<void> {
  const result = await run(closeWindowTool, [windowId], displayEnv(display));
  if (result.code !== 0) throw new Error(`vantro_close_window ${windowId} (${result.code}): ${result.stderr.trim()}`);
}

// ---------------------------------------------------------------- clipboard

// The text on the CLIPBOARD selection, "" when nobody owns it or its owner
// offers no text.
export async function readClipboard(display?: string): Promise<string> {
  const result = await run("xclip", ["-o", "-selection", "clipboard"], displayEnv(display));
  if (result.code !== 0) {
    if (/not available|no owner|Error: target/i.test(result.stderr)) return "";
    throw new Error(`xclip failed (${result.code}): ${result.stderr}`);
  }
  return result.stdout;
}

// ---------------------------------------------------------------- tray

export interface TrayMenuItem {
  id: number;
  label: string;
}

async function gdbusCall(busAddress: string, args: string[], timeoutSeconds = budgets.reactionMs / 1000): Promise<ToolResult> {
  return run("gdbus", ["call", "--session", "--timeout", String(timeoutSeconds), ...args], {
    DBUS_SESSION_BUS_ADDRESS: busAddress,
  });
}

async function gdbusValue(busAddress: string, args: string[]): Promise<GVariantValue> {
  const result = await gdbusCall(busAddress, args);
  if (result.code !== 0) throw new Error(`gdbus call ${args.join(" ")} (${result.code}): ${result.stderr.trim()}`);
  return parseGVariantText(result.stdout);
}

async function property(
  busAddress: string,
  dest: string,
  objectPath: string,
  iface: string,
  name: string,
): Promise<GVariantValue> {
  const reply = await gdbusValue(busAddress, [
    "--dest", dest, "--object-path", objectPath,
    "--method", "org.freedesktop.DBus.Properties.Get", iface, name,
  ]);
  return tupleItem(reply, 0);
}

interface TrayItemAddress {
  busName: string;
  objectPath: string;
  menuPath: string;
}

// The program's tray item: the first one registered with the fake watcher.
async function trayItem(busAddress: string): Promise<TrayItemAddress> {
  const items = await property(
    busAddress, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
    "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
  );
  if (!Array.isArray(items) || items.length === 0 || typeof items[0] !== "string") {
    throw new Error("no tray item is registered with the StatusNotifierWatcher");
  }
  // "<bus name><object path>"; a bus name never holds a "/".
  const entry = items[0];
  const slash = entry.indexOf("/");
  const busName = entry.slice(0, slash);
  const objectPath = entry.slice(slash);
  const menuPath = await property(busAddress, busName, objectPath, "org.kde.StatusNotifierItem", "Menu");
  if (typeof menuPath !== "string") throw new Error(`the tray item's Menu is not an object path`);
  return { busName, objectPath, menuPath };
}

// The entries a person sees in the tray menu, top level only: visible, not
// separators, labels as the program set them.
export async function trayMenu(busAddress: string): Promise<TrayMenuItem[]> {
  const item = await trayItem(busAddress);
  const reply = await gdbusValue(busAddress, [
    "--dest", item.busName, "--object-path", item.menuPath,
    "--method", "com.canonical.dbusmenu.GetLayout", "0",
    // Depth -1 (all levels), typed so that gdbus does not take it for an option.
    "int32 -1", "[]",
  ]);
  // (revision, (id, properties, children: [<(id, properties, children)>]))
  const root = tupleItem(reply, 1);
  const children = tupleItem(root, 2);
  if (!Array.isArray(children)) throw new Error("the tray menu layout has no children array");
  const entries: TrayMenuItem[] = [];
  for (const child of children) {
    const id = tupleItem(child, 0);
    const properties = tupleItem(child, 1);
    if (typeof id !== "number" || !isDict(properties)) throw new Error("a tray menu entry is malformed");
    if (properties.visible === false || properties.type === "separator") continue;
    const label = properties.label;
    entries.push({ id, label: typeof label === "string" ? label : "" });
  }
  return entries;
}

// Clicks the visible entry with this label. A click that ends the program may
// take the call's answer with it: a missing answer is not an error, a refused
// call is.
export async function clickTray(busAddress: string, label: string): Promise<void> {
  const entries = await trayMenu(busAddress);
  const entry = entries.find((e) => e.label === label);
  if (entry === undefined) {
    throw new Error(`no tray menu entry "${label}" (entries: ${entries.map((e) => `"${e.label}"`).join(", ")})`);
  }
  const item = await trayItem(busAddress);
  const result = await gdbusCall(
    busAddress,
    ["--dest", item.busName, "--object-path", item.menuPath,
      "--method", "com.canonical.dbusmenu.Event", String(entry.id), "clicked", "<int32 0>", "0"],
    2,
  );
  if (result.code !== 0 && !/NoReply|Timeout|timed out|disconnected/i.test(result.stderr)) {
    throw new Error(`clicking tray entry "${label}" failed: ${result.stderr.trim()}`);
  }
}

// ---------------------------------------------------------------- file manager

export interface ShowItemsCall {
  uris: string[];
  startup_id: string;
}

// What the program asked the fake file manager to show, oldest first ([]
// before vantro_bus_fakes has made its record file).
export async function fileManagerCalls(recordFile: string): Promise<ShowItemsCall[]> {
  let text: string;
  try {
    text = await readFile(recordFile, "utf8");
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return [];
    throw error;
  }
  // Each line is written whole before the call is answered; a line still being
  // written (no newline yet) is left for the next read.
  const complete = text.slice(0, text.lastIndexOf("\n") + 1);
  return complete
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line) as ShowItemsCall);
}

// ---------------------------------------------------------------- GVariant text

// A value in GVariant's text format as gdbus prints replies: tuples and arrays
// become arrays, dictionaries objects, variants their content, numbers and
// booleans themselves, strings and object paths strings.
export type GVariantValue = string | number | boolean | GVariantValue[] | { [key: string]: GVariantValue };

function isDict(value: GVariantValue | undefined): value is { [key: string]: GVariantValue } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function tupleItem(value: GVariantValue | undefined, index: number): GVariantValue {
  if (!Array.isArray(value) || index >= value.length) {
    throw new Error(`expected a tuple with an item ${index}, got ${JSON.stringify(value)}`);
  }
  return value[index] as GVariantValue;
}

const typeWords = new Set([
  "boolean", "byte", "int16", "uint16", "int32", "uint32", "int64", "uint64", "handle", "double", "string",
  "objectpath", "signature",
]);

export function parseGVariantText(text: string): GVariantValue {
  let at = 0;
  const fail = (what: string): never => {
    throw new Error(`GVariant text: ${what} at ${at} in ${JSON.stringify(text)}`);
  };
  const skipSpace = () => {
    while (at < text.length && /\s/.test(text[at] as string)) at++;
  };
  const expect = (c: string) => {
    skipSpace();
    if (text[at] !== c) fail(`expected "${c}"`);
    at++;
  };
  const parseString = (): string => {
    const quote = text[at];
    at++;
    let out = "";
    while (at < text.length && text[at] !== quote) {
      let c = text[at] as string;
      if (c === "\\") {
        at++;
        c = text[at] as string;
        const simple: Record<string, string> = { n: "\n", t: "\t", r: "\r", b: "\b", f: "\f", v: "\v" };
        if (c === "u" || c === "U") {
          const digits = c === "u" ? 4 : 8;
          out += String.fromCodePoint(parseInt(text.slice(at + 1, at + 1 + digits), 16));
          at += digits + 1;
          continue;
        }
        out += simple[c] ?? c;
      } else {
        out += c;
      }
      at++;
    }
    if (at >= text.length) fail("unterminated string");
    at++;
    return out;
  };
  const parseSequence = (close: string): GVariantValue[] => {
    const items: GVariantValue[] = [];
    skipSpace();
    if (text[at] === close) {
      at++;
      return items;
    }
    for (;;) {
      items.push(parseValue());
      skipSpace();
      if (text[at] === ",") {
        at++;
        skipSpace();
        if (text[at] === close) {
          at++;
          return items;
        }
        continue;
      }
      expect(close);
      return items;
    }
  };
  const parseValue = (): GVariantValue => {
    skipSpace();
    const c = text[at];
    if (c === undefined) fail("unexpected end");
    if (c === "@") {
      // A type annotation ("@as []"): the value follows.
      at++;
      while (at < text.length && !/\s/.test(text[at] as string)) at++;
      return parseValue();
    }
    if (c === "(") {
      at++;
      return parseSequence(")");
    }
    if (c === "[") {
      at++;
      return parseSequence("]");
    }
    if (c === "<") {
      at++;
      const inner = parseValue();
      expect(">");
      return inner;
    }
    if (c === "{") {
      at++;
      const dict: { [key: string]: GVariantValue } = {};
      skipSpace();
      if (text[at] === "}") {
        at++;
        return dict;
      }
      for (;;) {
        const key = parseValue();
        expect(":");
        dict[String(key)] = parseValue();
        skipSpace();
        if (text[at] === ",") {
          at++;
          continue;
        }
        expect("}");
        return dict;
      }
    }
    if (c === "'" || c === '"') return parseString();
    const word = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(at))?.[0];
    if (word !== undefined) {
      at += word.length;
      if (word === "true") return true;
      if (word === "false") return false;
      if (typeWords.has(word)) return parseValue();
      return fail(`unknown word ${word}`);
    }
    const number = /^[-+]?(0x[0-9a-fA-F]+|[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?)/.exec(text.slice(at))?.[0];
    if (number === undefined) return fail(`unexpected "${c}"`);
    at += number.length;
    return Number(number);
  };
  const value = parseValue();
  skipSpace();
  if (at !== text.length) fail("trailing text");
  return value;
}
