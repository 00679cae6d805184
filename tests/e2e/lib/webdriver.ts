// A small WebDriver client over fetch: the endpoints the journeys use, W3C
// forms, errors thrown with the driver's message.
import { waitFor } from "./processes";
import { budgets } from "./budgets";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export interface Element {
  [elementKey]: string;
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

async function call(base: string, method: string, path: string, body?: unknown, timeoutMs = budgets.startMs): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    if (error instanceof DOMException && error.name === "TimeoutError") {
      throw new WebDriverError("timeout", `${method} ${path}: no answer within ${timeoutMs} ms`);
    }
    throw error;
  }
  const text = await response.text();
  let parsed: { value?: unknown } = {};
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError("invalid answer", `${method} ${path}: ${response.status} ${text.slice(0, 200)}`);
  }
  const value = parsed.value as { error?: string; message?: string } | null | undefined;
  if (!response.ok || (value !== null && typeof value === "object" && typeof value.error === "string")) {
    throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? text.slice(0, 200));
  }
  return parsed.value;
}

// Whether the driver at `base` answers its status as ready.
export async function driverReady(base: string): Promise<boolean> {
  try {
    const status = (await call(base, "GET", "/status")) as { ready?: boolean };
    return status.ready === true;
  } catch {
    return false;
  }
}

// What WebKitWebDriver needs to attach to a program started with
// --target: no browser name or binary (it launches nothing); the program's
// automation session answers with the main view.
export const attachCapabilities = { capabilities: { alwaysMatch: {} } };

export class Driver {
  private constructor(
    private readonly base: string,
    readonly sessionId: string,
  ) {}

  // Opens a session. A program that allows no automation never answers the
  // driver's request for one: `timeoutMs` bounds the wait.
  static async attach(base: string, timeoutMs = budgets.startMs): Promise<Driver> {
    const session = (await call(base, "POST", "/session", attachCapabilities, timeoutMs)) as { sessionId: string };
    return new Driver(base, session.sessionId);
  }

  private session(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.sessionId}${path}`, body);
  }

  async close(): Promise<void> {
    await this.session("DELETE", "");
  }

  async find(css: string): Promise<Element> {
    return (await this.session("POST", "/element", { using: "css selector", value: css })) as Element;
  }

  async findAll(css: string): Promise<Element[]> {
    return (await this.session("POST", "/elements", { using: "css selector", value: css })) as Element[];
  }

  // Clicks as a person does (the driver's pointer events), once the element
  // is scrolled to the middle of its scrolling area (the driver scrolls only
  // the window, and the page's screens scroll inside it) and has held still
  // for two frames: a banner that comes or goes meanwhile moves what is
  // below it, and the pointer would land on whatever took its place.
  async click(element: Element | string): Promise<void> {
    const found = typeof element === "string" ? await this.find(element) : element;
    await this.executeAsync(
      `const [element, done] = arguments;
       element.scrollIntoView({ block: "center", inline: "center" });
       const where = () => { const r = element.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
       const started = performance.now();
       let last = where();
       let still = 0;
       const look = () => requestAnimationFrame(() => {
         const now = where();
         still = now === last ? still + 1 : 0;
         last = now;
         if (still >= 2 || performance.now() - started > 2000) return done(null);
         look();
       });
       look();`,
      found,
    );
    await this.session("POST", `/element/${found[elementKey]}/click`, {});
  }

  async type(element: Element | string, text: string): Promise<void> {
    const found = typeof element === "string" ? await this.find(element) : element;
    await this.session("POST", `/element/${found[elementKey]}/value`, { text });
  }

  async text(element: Element | string): Promise<string> {
    const found = typeof element === "string" ? await this.find(element) : element;
    return (await this.session("GET", `/element/${found[elementKey]}/text`)) as string;
  }

  // The element's whole text, laid out or not (the driver's element text
  // leaves out what a virtualised grid has not laid out yet).
  async textContent(element: Element | string): Promise<string> {
    const found = typeof element === "string" ? await this.find(element) : element;
    return this.execute<string>("return arguments[0].textContent ?? '';", found);
  }

  // Runs a function body in the page (arguments as `arguments[i]`).
  async execute<T>(body: string, ...args: unknown[]): Promise<T> {
    return (await this.session("POST", "/execute/sync", { script: body, args })) as T;
  }

  // Runs a function body that calls its last argument with the result.
  async executeAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    return (await this.session("POST", "/execute/async", { script: body, args })) as T;
  }

  // The view as PNG bytes.
  async screenshot(): Promise<Buffer> {
    const base64 = (await this.session("GET", "/screenshot")) as string;
    return Buffer.from(base64, "base64");
  }

  async url(): Promise<string> {
    return (await this.session("GET", "/url")) as string;
  }

  async refresh(): Promise<void> {
    await this.session("POST", "/refresh", {});
  }

  // Waits until the page function body returns a truthy value (polled), and
  // returns it. Throws with `what` when `timeoutMs` passes first.
  async waitUntil<T>(what: string, body: string, timeoutMs = budgets.screenMs, ...args: unknown[]): Promise<T> {
    let last: T | undefined;
    let lastError: unknown;
    const held = await waitFor(async () => {
      try {
        last = await this.execute<T>(body, ...args);
        return Boolean(last);
      } catch (error) {
        // A reload in between: the next poll asks the new document.
        lastError = error;
        return false;
      }
    }, timeoutMs);
    if (!held) throw new Error(`timed out waiting for ${what}${lastError ? ` (${String(lastError)})` : ""}`);
    return last as T;
  }

  // Waits for an element matching `css` whose text contains `text` (when
  // given) and returns it.
  async waitFor(css: string, text?: string, timeoutMs = budgets.screenMs): Promise<Element> {
    return this.waitUntil<Element>(
      `${css}${text !== undefined ? ` with "${text}"` : ""}`,
      `const [css, text] = arguments;
       for (const e of document.querySelectorAll(css)) {
         if (text === null || (e.textContent ?? "").includes(text)) return e;
       }
       return null;`,
      timeoutMs,
      css,
      text ?? null,
    );
  }

  // Clicks the button (or link, or radio) whose visible text is `label`
  // within `scope`.
  async clickText(label: string, scope = "body", timeoutMs = budgets.screenMs): Promise<void> {
    const element = await this.waitUntil<Element>(
      `a button "${label}"`,
      `const [scope, label] = arguments;
       const root = document.querySelector(scope);
       if (root === null) return null;
       for (const e of root.querySelectorAll("button, [role=button], [role=radio], a, [role=menuitem], [role=option]")) {
         if ((e.textContent ?? "").trim() === label || e.getAttribute("aria-label") === label) return e;
       }
       return null;`,
      timeoutMs,
      scope,
      label,
    );
    await this.click(element);
  }
}
