import { Loader2Icon } from "lucide-react";
import type * as React from "react";
import { cn } from "./utils";

export function Spinner({ className, ...props }: React.ComponentProps<"svg">) {
  return <Loader2Icon aria-hidden="true" className={cn("size-4 animate-spin", className)} {...props} />;
}
