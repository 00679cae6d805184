// The author and date filters of the toolbar.
import { useMemo } from "react";
import { CalendarIcon, UsersIcon, XIcon } from "lucide-react";
import type { AlbumPhoto } from "@/bridge/forms";
import { Avatar } from "@/components/avatar";
import { DatePicker } from "@/components/date-picker";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useCatalogue } from "@/i18n";
import { usePageSettings } from "@/shell/page-settings";
import { authorChoices, isFiltering, pickerMonth, type DateRange, type PhotoFilter } from "./filters";

export function formatRange(range: DateRange, locale: string): string {
  const format = new Intl.DateTimeFormat(locale, { dateStyle: "medium" });
  if (range.to === undefined) return format.format(range.from);
  const [start, end] = range.from <= range.to ? [range.from, range.to] : [range.to, range.from];
  return format.formatRange(start, end);
}

export function FilterControls(props: {
  photos: readonly AlbumPhoto[];
  filter: PhotoFilter;
  setFilter: (filter: PhotoFilter) => void;
}): React.JSX.Element {
  const t = useCatalogue();
  const { formattingLocale, calendarLocale } = usePageSettings();
  const { filter, setFilter } = props;
  const authors = useMemo(
    () => authorChoices(props.photos, t.photoDetails.unknownAuthor, formattingLocale),
    [props.photos, t, formattingLocale],
  );
  const chosen = filter.authors.length;
  const range = filter.range;

  return (
    <div className="flex min-w-0 items-center gap-1">
      <DropdownMenu>
        <Tooltip>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <Button
                variant={chosen > 0 ? "secondary" : "outline"}
                size={chosen > 0 ? "sm" : "icon-sm"}
                aria-label={t.albumDetail.filters.author}
              >
                <UsersIcon />
                {chosen > 0 && <Badge variant="default">{chosen}</Badge>}
              </Button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent>{t.albumDetail.filters.author}</TooltipContent>
        </Tooltip>
        <DropdownMenuContent align="start" className="max-h-80">
          {authors.map((author) => (
            <DropdownMenuCheckboxItem
              key={author.id}
              checked={filter.authors.includes(author.id)}
              onSelect={(event) => event.preventDefault()}
              onCheckedChange={(checked) =>
                setFilter({
                  ...filter,
                  authors: checked ? [...filter.authors, author.id] : filter.authors.filter((id) => id !== author.id),
                })
              }
            >
              <Avatar userId={author.id} name={author.nickname} size="sm" />
              <span className="truncate">{author.name}</span>
            </DropdownMenuCheckboxItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>

      <Popover>
        <Tooltip>
          <TooltipTrigger asChild>
            <PopoverTrigger asChild>
              <Button
                variant={range !== null ? "secondary" : "outline"}
                size={range !== null ? "sm" : "icon-sm"}
                aria-label={t.albumDetail.filters.date}
              >
                <CalendarIcon />
                {range !== null && <span className="truncate">{formatRange(range, formattingLocale)}</span>}
              </Button>
            </PopoverTrigger>
          </TooltipTrigger>
          <TooltipContent>{t.albumDetail.filters.date}</TooltipContent>
        </Tooltip>
        <PopoverContent align="start" className="w-auto p-2">
          <DatePicker
            mode="range"
            months={2}
            locale={calendarLocale}
            defaultMonth={pickerMonth(range, new Date())}
            selected={range ?? undefined}
            onSelect={(selected) =>
              setFilter({
                ...filter,
                range: selected === undefined ? null : { from: selected.from, ...(selected.to ? { to: selected.to } : {}) },
              })
            }
          />
        </PopoverContent>
      </Popover>

      {isFiltering(filter) && (
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t.albumDetail.filters.clear}
          onClick={() => setFilter({ authors: [], range: null })}
        >
          <XIcon />
        </Button>
      )}
    </div>
  );
}
