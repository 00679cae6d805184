import type * as React from "react";
import { cn } from "./utils";

// A scrolling region with thin scroll bars. Plain overflow rather than the kit's
// drawn scroll bars: those render a <style> element at run time, which the
// page's policy refuses.
export function ScrollArea({ className, children, ...props }: React.ComponentProps<"div">) {
  return (
    <div
      data-slot="scroll-area"
      className={cn("relative overflow-auto overscroll-contain [scrollbar-width:thin]", className)}
      {...props}
    >
      {children}
    </div>
  );
}
