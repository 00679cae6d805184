// A local date-time text ("YYYY-MM-DDTHH:MM:SS") edited as a day from a
// calendar and a time to the second.
import { useState } from "react";
import { ChevronDown } from "lucide-react";
import { DatePicker } from "@/components/date-picker";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { usePageSettings } from "@/shell/page-settings";
import { dayOf, splitDateTime, withDay, withTime } from "./sample";

const mediumDates = new Map<string, Intl.DateTimeFormat>();
function mediumDate(locale: string): Intl.DateTimeFormat {
  let format = mediumDates.get(locale);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, { dateStyle: "medium" });
    mediumDates.set(locale, format);
  }
  return format;
}

export function DateTimeField(props: {
  // The time field's id, for a label; the day button reads as its date.
  id?: string;
  value: string;
  onChange: (value: string) => void;
  startMonth: Date;
  endMonth: Date;
}): React.JSX.Element {
  const { calendarLocale } = usePageSettings();
  const [open, setOpen] = useState(false);
  const { value, onChange } = props;
  const day = dayOf(value);
  const { date, time } = splitDateTime(value);

  return (
    <div className="flex gap-2">
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button variant="outline" className="flex-1 justify-between font-normal" data-testid="sample-day">
            {day === undefined ? date : mediumDate(calendarLocale).format(day)}
            <ChevronDown />
          </Button>
        </PopoverTrigger>
        <PopoverContent align="start" className="w-auto p-2">
          <DatePicker
            mode="single"
            locale={calendarLocale}
            startMonth={props.startMonth}
            endMonth={props.endMonth}
            defaultMonth={day}
            selected={day}
            onSelect={(picked) => {
              // Picking the chosen day again unselects it in the picker: the
              // value keeps its day then.
              if (picked !== undefined) onChange(withDay(value, picked));
              setOpen(false);
            }}
          />
        </PopoverContent>
      </Popover>
      <Input
        id={props.id}
        type="time"
        step={1}
        className="w-36 font-mono"
        value={time}
        onChange={(event) => {
          const next = withTime(value, event.target.value);
          if (next !== null) onChange(next);
        }}
      />
    </div>
  );
}
