import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english, WithCatalogue } from "@/components/testing/catalogue";
import { TooltipProvider } from "@/components/ui/tooltip";
import { LocationContext } from "@/shell/location";
import { PageSettingsContext, ThemeContext, pageSettings } from "@/shell/page-settings";
import { SidebarFrame } from "@/shell/sidebar";
import type { ThemeChoice } from "@/shell/theme";
import type { Location } from "@/shell/types";
import { flush, silenceConsole, sizeTheDocument } from "../album-detail/screen-testing";
import { SettingsScreen } from "./index";
import type { UserSettings } from "@/bridge/forms";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

const t = english;
let bridge: BridgeDouble;
const ada: UserSettings = {
  email: "ada@example.com",
  userId: 42,
  globalNickname: "Ada",
  localStorageRoot: "/home/ada/Pictures/Vantro",
  downloadPolicy: "album/date",
  encryptionConfigured: true,
};

beforeAll(sizeTheDocument);
beforeEach(() => {
  bridge = installBridgeDouble();
  bridge.reply("get_user_settings", ada);
  bridge.reply("save_user_settings", null);
  bridge.reply("list_organisations", []);
  bridge.reply("list_known_users", []);
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

interface Shown {
  location: () => Location;
  reloadPage: ReturnType<typeof vi.fn>;
  setTheme: ReturnType<typeof vi.fn>;
}

// The settings screen as the shell shows it, in English, with the theme
// `theme`; leaving it unmounts it.
async function showSettings(theme: ThemeChoice = "dark"): Promise<Shown> {
  let current: Location = { page: "settings" };
  const reloadPage = vi.fn();
  const setTheme = vi.fn();
  function Shell() {
    const [location, setLocationState] = useState<Location>(current);
    const setLocation = (next: Location) => {
      current = next;
      setLocationState(next);
    };
    return (
      <PageSettingsContext.Provider value={pageSettings("en", null)}>
        <ThemeContext.Provider value={{ theme, setTheme }}>
          <WithCatalogue>
            <TooltipProvider>
              <LocationContext.Provider value={{ location, setLocation }}>
                <SidebarFrame sidebar={null} place={location.page}>
                  {location.page === "settings" ? <SettingsScreen reloadPage={reloadPage} /> : <p>elsewhere</p>}
                </SidebarFrame>
              </LocationContext.Provider>
            </TooltipProvider>
          </WithCatalogue>
        </ThemeContext.Provider>
      </PageSettingsContext.Provider>
    );
  }
  render(<Shell />);
  await act(flush);
  return { location: () => current, reloadPage, setTheme };
}

const nickname = () => screen.getByLabelText<HTMLInputElement>(t.userSettings.nickname);
const leave = () => fireEvent.click(screen.getByRole("button", { name: t.common.back }));
const radio = (name: string) => screen.getByRole("radio", { name });

describe("account and saving on leaving", () => {
  it("draws nothing until the settings have loaded, then the account", async () => {
    const load = bridge.defer("get_user_settings");
    render(
      <PageSettingsContext.Provider value={pageSettings("en", null)}>
        <ThemeContext.Provider value={{ theme: "dark", setTheme: vi.fn() }}>
          <WithCatalogue>
            <TooltipProvider>
              <LocationContext.Provider value={{ location: { page: "settings" }, setLocation: vi.fn() }}>
                <SidebarFrame sidebar={null} place="settings">
                  <SettingsScreen />
                </SidebarFrame>
              </LocationContext.Provider>
            </TooltipProvider>
          </WithCatalogue>
        </ThemeContext.Provider>
      </PageSettingsContext.Provider>,
    );
    expect(screen.queryByText(t.userSettings.account)).toBeNull();
    expect(screen.queryAllByRole("radio")).toEqual([]);
    await act(async () => load.resolve(ada));
    expect(screen.getByTestId("account-email").textContent).toBe("ada@example.com");
    expect(screen.getByTestId("account-user-id").textContent).toBe("42");
    expect(nickname().value).toBe("Ada");
  });

  it.each<[string, string | null, string[], unknown]>([
    ["nothing edited", "Ada", [], null],
    ["a nickname typed and typed back", "Ada", ["Lovelace", "Ada"], null],
    ["no nickname, a text typed and wiped", null, ["L", ""], null],
    ["a new nickname", "Ada", ["Countess"], { globalNickname: "Countess", localStorageRoot: null, downloadPolicy: null }],
    ["an emptied nickname", "Ada", [""], { globalNickname: "", localStorageRoot: null, downloadPolicy: null }],
    ["a first nickname", null, ["Ada"], { globalNickname: "Ada", localStorageRoot: null, downloadPolicy: null }],
  ])("%s: sends only the nickname, or nothing", async (_, loaded, typed, saved) => {
    bridge.reply("get_user_settings", { ...ada, globalNickname: loaded });
    const shown = await showSettings();
    expect(nickname().value).toBe(loaded ?? "");
    for (const text of typed) fireEvent.change(nickname(), { target: { value: text } });
    leave();
    expect(shown.location()).toEqual({ page: "home" });
    await act(flush);
    expect(bridge.callsOf("save_user_settings")).toEqual(saved === null ? [] : [{ settings: saved }]);
    if (saved !== null) expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.userSettings.saveToast);
  });

  it("leads to the policy editor and to the logs, and schedules the re-download as a promise toast", async () => {
    bridge.reply("schedule_download_best_resolution_for_all_files", null);
    let shown = await showSettings();
    fireEvent.click(screen.getByRole("button", { name: t.userSettings.redownloadAll }));
    expect(bridge.callsOf("schedule_download_best_resolution_for_all_files")).toEqual([{}]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.userSettings.redownloadAllToast);
    fireEvent.click(screen.getByRole("button", { name: t.userSettings.configure }));
    expect(shown.location()).toEqual({ page: "download-policy" });
    cleanup();
    shown = await showSettings();
    fireEvent.click(screen.getByRole("button", { name: t.userSettings.viewLogs }));
    expect(shown.location()).toEqual({ page: "logs" });
  });
});

describe("language", () => {
  it("shows each language in its own name, the current one chosen; choosing it again does nothing", async () => {
    const shown = await showSettings();
    const group = screen.getByRole("radiogroup", { name: t.userSettings.language });
    expect(within(group).getAllByRole("radio").map((item) => [item.textContent, item.getAttribute("aria-checked")])).toEqual([
      ["English", "true"],
      ["Français", "false"],
      ["Nederlands", "false"],
    ]);
    fireEvent.click(radio("English"));
    await act(flush);
    expect(bridge.callsOf("set_language")).toEqual([]);
    expect(shown.reloadPage).not.toHaveBeenCalled();
  });

  it("reloads the page once the back end took the new language", async () => {
    const change = bridge.defer("set_language");
    const shown = await showSettings();
    fireEvent.click(radio("Français"));
    await act(flush);
    expect(bridge.callsOf("set_language")).toEqual([{ language: "fr" }]);
    expect(shown.reloadPage).not.toHaveBeenCalled();
    await act(async () => change.resolve(null));
    expect(shown.reloadPage).toHaveBeenCalledOnce();
    // Nothing was edited: nothing saved.
    expect(bridge.callsOf("save_user_settings")).toEqual([]);
  });

  it("a refused language shows nothing and keeps the page", async () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.fail("set_language", "database is locked");
    const shown = await showSettings();
    fireEvent.click(radio("Nederlands"));
    await act(flush);
    expect(shown.reloadPage).not.toHaveBeenCalled();
    expect(toast).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
    expect(toast.promise).not.toHaveBeenCalled();
    expect(radio("English").getAttribute("aria-checked")).toBe("true");
    warned.mockRestore();
  });

  // The reload does not unmount the screen, so its save on leaving would
  // never run: the edits go first, and the language waits for them.
  it("saves unsaved edits first and waits for them before changing the language", async () => {
    const save = bridge.defer("save_user_settings");
    bridge.reply("set_language", null);
    const shown = await showSettings();
    fireEvent.change(nickname(), { target: { value: "Countess" } });
    fireEvent.click(radio("Français"));
    await act(flush);
    expect(bridge.callsOf("save_user_settings")).toEqual([
      { settings: { globalNickname: "Countess", localStorageRoot: null, downloadPolicy: null } },
    ]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.userSettings.saveToast);
    expect(bridge.callsOf("set_language")).toEqual([]);
    await act(async () => save.resolve(null));
    expect(bridge.callsOf("set_language")).toEqual([{ language: "fr" }]);
    expect(shown.reloadPage).toHaveBeenCalledOnce();
    expect(bridge.calls.map((call) => call.cmd).filter((cmd) => cmd === "save_user_settings" || cmd === "set_language")).toEqual([
      "save_user_settings",
      "set_language",
    ]);
  });

  it("a failed save of the edits keeps the language and the edits, which leaving saves again", async () => {
    const save = bridge.defer("save_user_settings");
    const shown = await showSettings();
    fireEvent.change(nickname(), { target: { value: "Countess" } });
    fireEvent.click(radio("Français"));
    await act(flush);
    await act(async () => save.reject("disk full"));
    expect(bridge.callsOf("set_language")).toEqual([]);
    expect(shown.reloadPage).not.toHaveBeenCalled();
    expect(nickname().value).toBe("Countess");
    leave();
    await act(flush);
    expect(bridge.callsOf("save_user_settings")).toHaveLength(2);
  });
});

describe("theme", () => {
  it("applies a new choice; pressing the chosen one again keeps it", async () => {
    const shown = await showSettings("light");
    const group = screen.getByRole("radiogroup", { name: t.userSettings.theme });
    expect(within(group).getAllByRole("radio").map((item) => item.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
    fireEvent.click(radio(t.modeToggle.light));
    expect(shown.setTheme).not.toHaveBeenCalled();
    fireEvent.click(radio(t.modeToggle.system));
    expect(shown.setTheme).toHaveBeenCalledExactlyOnceWith("system");
    // Not part of the edits saved on leaving.
    leave();
    await act(flush);
    expect(bridge.callsOf("save_user_settings")).toEqual([]);
  });
});

describe("a failed load", () => {
  it("logs it and leaves the screen empty", async () => {
    const logged = silenceConsole();
    bridge.fail("get_user_settings", "no database");
    await showSettings();
    expect(logged).toHaveBeenCalledWith("Unable to load settings", "no database");
    expect(screen.queryByText(t.userSettings.account)).toBeNull();
    expect(screen.queryByRole("button", { name: t.common.back })).toBeNull();
  });
});
