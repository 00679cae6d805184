// The download-policy editor: the root folder and the script that decide
// where downloaded photos are stored, with a live preview on a sample photo.
import { useRef, useState } from "react";
import { ArrowLeft, Pencil, Plus } from "lucide-react";
import { open } from "@/bridge";
import { getUserSettings, saveUserSettings } from "@/bridge/commands";
import { useSaveOnExit } from "@/components/save-on-exit";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Input, Textarea } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { useCatalogue } from "@/i18n";
import { useLocation } from "@/shell/location";
import { SidebarToggle, useSidebar } from "@/shell/sidebar";
import { DateTimeField } from "./date-time-field";
import { usePolicyPreview, type Preview } from "./preview";
import { firstSampleMonth, initialSample, insertName, lastSampleMonth, parameterGroups, sampleSummary } from "./sample";
import type { PolicySample } from "@/bridge/forms";

// The keys of the user's settings this screen edits.
export interface EditedPolicy {
  localStorageRoot: string;
  downloadPolicy: string;
}

function loadPolicy(): Promise<EditedPolicy> {
  return getUserSettings().then((settings) => ({
    localStorageRoot: settings.localStorageRoot,
    downloadPolicy: settings.downloadPolicy,
  }));
}

// Only the keys edited here: the user settings screen saves the nickname on
// its own leaving, and a null leaves it as the back end has it, even when
// that screen's save lands first.
function savePolicy(edited: EditedPolicy): Promise<unknown> {
  return saveUserSettings({
    settings: { globalNickname: null, localStorageRoot: edited.localStorageRoot, downloadPolicy: edited.downloadPolicy },
  });
}

export function DownloadPolicyScreen(): React.JSX.Element {
  const t = useCatalogue();
  const { setLocation } = useLocation();
  const sidebar = useSidebar();
  const settings = useSaveOnExit<EditedPolicy>(loadPolicy, savePolicy, t.downloadPolicy.saveToast);
  const [sample, setSample] = useState<PolicySample>(() => initialSample(t.downloadPolicy.sampleAlbumName));
  const preview = usePolicyPreview(settings.value?.downloadPolicy, settings.value?.localStorageRoot, sample);
  const script = useRef<HTMLTextAreaElement>(null);

  const chooseRoot = async () => {
    const chosen = await open({ directory: true, multiple: false, title: t.downloadPolicy.rootFolder });
    if (typeof chosen === "string") settings.edit({ localStorageRoot: chosen });
  };

  const insert = (name: string) => {
    const area = script.current;
    const value = settings.value;
    if (area === null || value === undefined) return;
    const next = insertName(value.downloadPolicy, area.selectionStart, area.selectionEnd, name);
    settings.edit({ downloadPolicy: next.text });
    // The new text is in the area only after React has rendered it.
    requestAnimationFrame(() => {
      area.focus();
      area.setSelectionRange(next.caret, next.caret);
    });
  };

  return (
    <section data-screen="download-policy" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-4">
        <div className="flex items-center gap-2">
          {(!sidebar.open || sidebar.narrow) && <SidebarToggle label="Toggle side bar" />}
          <Button variant="ghost" onClick={() => setLocation({ page: "settings" })}>
            <ArrowLeft />
            {t.common.back}
          </Button>
        </div>

        <h2 className="text-lg font-semibold">{t.downloadPolicy.rootFolder}</h2>
        <Button
          variant="outline"
          className="group w-full justify-between font-mono font-normal"
          data-testid="root-folder"
          onClick={() => void chooseRoot()}
        >
          <span className="truncate">{settings.value?.localStorageRoot ?? ""}</span>
          <Pencil className="opacity-0 transition-opacity group-hover:opacity-100" />
        </Button>

        <h2 className="text-lg font-semibold">{t.downloadPolicy.title}</h2>
        <div className="relative">
          <Textarea
            ref={script}
            aria-label={t.downloadPolicy.title}
            placeholder={t.downloadPolicy.title}
            spellCheck={false}
            className="min-h-[37.5rem] pt-10 font-mono"
            value={settings.value?.downloadPolicy ?? ""}
            onChange={(event) => settings.edit({ downloadPolicy: event.target.value })}
          />
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="secondary" size="sm" className="absolute top-2 left-2">
                <Plus />
                {t.downloadPolicy.insert}
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent
              align="start"
              className="max-h-96"
              onCloseAutoFocus={(event) => {
                event.preventDefault();
                script.current?.focus();
              }}
            >
              {parameterGroups.map(({ group, names }) => (
                <DropdownMenuGroup key={group}>
                  <DropdownMenuLabel>{t.downloadPolicy.parameterGroups[group]}</DropdownMenuLabel>
                  {names.map((name) => (
                    <DropdownMenuItem key={name} className="font-mono" onSelect={() => insert(name)}>
                      {name}
                    </DropdownMenuItem>
                  ))}
                </DropdownMenuGroup>
              ))}
            </DropdownMenuContent>
          </DropdownMenu>
        </div>

        <SampleEditor sample={sample} onChange={setSample} />
        <PreviewLine preview={preview} />
      </div>
    </section>
  );
}

const sampleFields = [
  ["albumName", "album.name"],
  ["authorName", "author.name"],
  ["originalFileName", "photo.original_file_name"],
  ["extension", "photo.extension"],
] as const;

function SampleEditor(props: { sample: PolicySample; onChange: (sample: PolicySample) => void }): React.JSX.Element {
  const { sample, onChange } = props;
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="ghost" className="w-fit max-w-full justify-start font-mono font-normal" data-testid="sample">
          <span className="truncate">{sampleSummary(sample)}</span>
          <Pencil />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className="flex w-96 flex-col gap-3">
        {sampleFields.map(([key, name]) => (
          <div key={key} className="flex flex-col gap-1">
            <Label htmlFor={`sample-${key}`} className="font-mono text-xs">
              {name}
            </Label>
            <Input
              id={`sample-${key}`}
              value={sample[key]}
              onChange={(event) => onChange({ ...sample, [key]: event.target.value })}
            />
          </div>
        ))}
        <div className="flex flex-col gap-1">
          <Label htmlFor="sample-date" className="font-mono text-xs">
            photo.date
          </Label>
          <DateTimeField
            id="sample-date"
            value={sample.date}
            onChange={(date) => onChange({ ...sample, date })}
            startMonth={firstSampleMonth}
            endMonth={lastSampleMonth}
          />
        </div>
      </PopoverContent>
    </Popover>
  );
}

function PreviewLine(props: { preview: Preview }): React.JSX.Element | null {
  const t = useCatalogue();
  const { preview } = props;
  switch (preview.kind) {
    case "pending":
      return null;
    case "error":
      return (
        <p data-testid="policy-preview" data-kind="error" className="text-destructive font-mono text-sm whitespace-pre-wrap">
          {preview.text}
        </p>
      );
    case "path":
      return (
        <p data-testid="policy-preview" data-kind="path" className="font-mono text-sm break-all">
          {preview.path}
        </p>
      );
    case "notSaved":
      return (
        <p data-testid="policy-preview" data-kind="notSaved" className="text-muted-foreground text-sm">
          {t.downloadPolicy.notSaved}
        </p>
      );
  }
}
