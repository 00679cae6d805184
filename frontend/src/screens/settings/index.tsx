// The user's settings: the account and its nickname (saved on leaving), the
// organisations the user administers, storage, logs, language and theme.
import { ArrowLeft, Laptop, Moon, Sun } from "lucide-react";
import { Fragment, useRef } from "react";
import type * as React from "react";
import {
  getUserSettings,
  saveUserSettings,
  scheduleDownloadBestResolutionForAllFiles,
  setLanguage,
} from "@/bridge/commands";
import type { UserSettings } from "@/bridge/forms";
import { useSaveOnExit } from "@/components/save-on-exit";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Separator } from "@/components/ui/separator";
import { ToggleGroup, ToggleGroupItem } from "@/components/ui/toggle-group";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { languageNames, useCatalogue } from "@/i18n";
import type { Language } from "@/i18n/catalogue";
import { useLocation } from "@/shell/location";
import { usePageSettings, useTheme } from "@/shell/page-settings";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import type { ThemeChoice } from "@/shell/theme";
import { progressToast } from "@/shell/toasts";
import { OrganisationSection } from "./organisations";


/** The argument of `save_user_settings`: a null key is left as it is. */
export interface SaveUserSettings {
  globalNickname: string | null;
  localStorageRoot: string | null;
  downloadPolicy: string | null;
}

/** What this screen edits: the nickname, the field's text ("" for none). */
type EditedSettings = UserSettings & { globalNickname: string };

/** This screen's save sends only the nickname: another screen (the download
 * policy editor) may have saved its own keys since this one loaded, and
 * writing back the whole record as loaded would undo them. */
export function nicknameSave(edited: Pick<UserSettings, "globalNickname">): SaveUserSettings {
  return { globalNickname: edited.globalNickname, localStorageRoot: null, downloadPolicy: null };
}

const languages: Language[] = ["en", "fr", "nl"];

// The chosen item of a single-choice row stands out in the primary colour.
const chosenClass = "px-3 data-[state=on]:bg-primary data-[state=on]:text-primary-foreground";

const themeIcons: Record<ThemeChoice, React.ComponentType> = { light: Sun, dark: Moon, system: Laptop };

export interface SettingsScreenProps {
  // Runs the boot again in the newly chosen language.
  reloadPage?: () => void;
}

export function SettingsScreen(props: SettingsScreenProps): React.JSX.Element {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const { language } = usePageSettings();
  const { theme, setTheme } = useTheme();
  const sidebar = useSidebar();
  const reloadPage = props.reloadPage ?? (() => window.location.reload());

  const settings = useSaveOnExit<EditedSettings>(
    async () => {
      const loaded = await getUserSettings();
      // The field shows no nickname as empty: leaving it empty saves nothing.
      return { ...loaded, globalNickname: loaded.globalNickname ?? "" };
    },
    (edited) => saveUserSettings({ settings: nicknameSave(edited) }),
    t.userSettings.saveToast,
  );

  // One language change at a time; the page reloads at its end.
  const changingLanguage = useRef(false);
  const chooseLanguage = async (code: Language) => {
    if (code === language || changingLanguage.current) return;
    changingLanguage.current = true;
    try {
      // The reload does not leave the screen: its edits are saved first, and
      // a failed save (its toast says so) keeps the page as it is.
      if (!(await settings.saveNow())) return;
      await setLanguage({ language: code });
      reloadPage();
    } catch (error) {
      // The language stays as it was; the user is shown nothing.
      console.warn("Unable to change the language", error);
    } finally {
      changingLanguage.current = false;
    }
  };

  const account = settings.value;
  const sections: [string, React.ReactNode][] =
    account === undefined
      ? []
      : [
          [
            "account",
            <section key="account" className="flex flex-col gap-4">
              <h2 className="text-lg font-semibold">{t.userSettings.account}</h2>
              <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
                <dt className="text-muted-foreground">{t.userSettings.email}</dt>
                <dd data-testid="account-email" className="min-w-0 truncate">
                  {account.email}
                </dd>
                <dt className="text-muted-foreground">{t.userSettings.userId}</dt>
                <dd data-testid="account-user-id">{account.userId}</dd>
              </dl>
              <div className="flex flex-col gap-2">
                <Label htmlFor="user-nickname">{t.userSettings.nickname}</Label>
                <Input
                  id="user-nickname"
                  value={account.globalNickname}
                  onChange={(event) => settings.edit({ globalNickname: event.target.value })}
                />
              </div>
            </section>,
          ],
          ["organisations", <OrganisationSection key="organisations" userId={account.userId} />],
          [
            "storage",
            <section key="storage" className="flex flex-col items-start gap-2">
              <h2 className="text-lg font-semibold">{t.userSettings.storage}</h2>
              <p className="text-sm text-muted-foreground">{t.userSettings.storageDescription}</p>
              <div className="flex flex-wrap gap-2">
                <Button variant="outline" onClick={() => setLocation({ page: "download-policy" })}>
                  {t.userSettings.configure}
                </Button>
                <Tooltip>
                  <TooltipTrigger asChild>
                    <Button
                      variant="outline"
                      onClick={() => {
                        progressToast(
                          scheduleDownloadBestResolutionForAllFiles(),
                          t.userSettings.redownloadAllToast,
                        ).catch(() => {});
                      }}
                    >
                      {t.userSettings.redownloadAll}
                    </Button>
                  </TooltipTrigger>
                  <TooltipContent>{t.userSettings.redownloadAllHint}</TooltipContent>
                </Tooltip>
              </div>
            </section>,
          ],
          [
            "logs",
            <section key="logs" className="flex flex-col items-start gap-2">
              <h2 className="text-lg font-semibold">{t.userSettings.logs}</h2>
              <p className="text-sm text-muted-foreground">{t.userSettings.logsDescription}</p>
              <Button variant="outline" onClick={() => setLocation({ page: "logs" })}>
                {t.userSettings.viewLogs}
              </Button>
            </section>,
          ],
          [
            "language",
            <ChoiceRow
              key="language"
              id="settings-language"
              title={t.userSettings.language}
              value={language}
              choices={languages.map((code) => ({ value: code, lang: code, label: languageNames[code] }))}
              onChoose={(code) => void chooseLanguage(code)}
            />,
          ],
          [
            "theme",
            <ChoiceRow
              key="theme"
              id="settings-theme"
              title={t.userSettings.theme}
              value={theme}
              choices={(["light", "dark", "system"] as const).map((choice) => {
                const Icon = themeIcons[choice];
                return {
                  value: choice,
                  label: (
                    <>
                      <Icon />
                      {t.modeToggle[choice]}
                    </>
                  ),
                };
              })}
              onChoose={setTheme}
            />,
          ],
        ];

  return (
    <section data-screen="settings" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto flex w-full max-w-2xl flex-col gap-8 p-4">
        {(!sidebar.open || sidebar.narrow) && (
          <div>
            <SidebarToggle label="Toggle side bar" />
          </div>
        )}
        {account !== undefined && (
          <div>
            <Button variant="ghost" onClick={() => setLocation({ page: "home" })}>
              <ArrowLeft />
              {t.common.back}
            </Button>
          </div>
        )}
        {sections.map(([key, section], index) => (
          <Fragment key={key}>
            {/* The organisations draw their own, being absent at times. */}
            {index > 0 && key !== "organisations" && <Separator />}
            {section}
          </Fragment>
        ))}
      </div>
    </section>
  );
}

// A titled row of exclusive choices (language, theme). Pressing the chosen one
// again asks for nothing.
function ChoiceRow<T extends string>({
  id,
  title,
  value,
  choices,
  onChoose,
}: {
  id: string;
  title: string;
  value: T;
  choices: { value: T; label: React.ReactNode; lang?: string }[];
  onChoose: (value: T) => void;
}) {
  return (
    <section className="flex flex-col items-start gap-2">
      <h2 id={id} className="text-lg font-semibold">
        {title}
      </h2>
      <ToggleGroup
        type="single"
        aria-labelledby={id}
        value={value}
        // The chosen one pressed again answers "".
        onValueChange={(chosen) => {
          if (chosen !== "") onChoose(chosen as T);
        }}
      >
        {choices.map((choice) => (
          <ToggleGroupItem
            key={choice.value}
            value={choice.value}
            lang={choice.lang}
            variant="outline"
            className={chosenClass}
          >
            {choice.label}
          </ToggleGroupItem>
        ))}
      </ToggleGroup>
    </section>
  );
}
