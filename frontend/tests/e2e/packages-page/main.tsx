// A page that shows every package known to make <style> elements at run time,
// built with the page's own build settings (packages.e2e.ts).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { OTPInput } from "input-otp";
import { Dialog, ScrollArea, Select } from "radix-ui";
import { toast, Toaster } from "sonner";
import "../../../src/index.css";

function Packages() {
  return (
    <>
      <OTPInput maxLength={6} autoFocus render={({ slots }) => <div data-testid="otp">{slots.length}</div>} />
      <ScrollArea.Root className="h-20 w-40">
        <ScrollArea.Viewport className="size-full" data-testid="scroll-viewport">
          <div className="h-80">tall</div>
        </ScrollArea.Viewport>
        <ScrollArea.Scrollbar orientation="vertical">
          <ScrollArea.Thumb />
        </ScrollArea.Scrollbar>
      </ScrollArea.Root>
      <Select.Root defaultOpen defaultValue="a">
        <Select.Trigger data-testid="select">
          <Select.Value />
        </Select.Trigger>
        <Select.Portal>
          <Select.Content position="popper">
            <Select.Viewport data-testid="select-viewport">
              <Select.Item value="a">
                <Select.ItemText>A</Select.ItemText>
              </Select.Item>
            </Select.Viewport>
          </Select.Content>
        </Select.Portal>
      </Select.Root>
      <Toaster />
      <button type="button" onClick={() => toast("Toasted")}>
        toast
      </button>
      <Dialog.Root>
        <Dialog.Trigger>open dialog</Dialog.Trigger>
        <Dialog.Portal>
          <Dialog.Overlay />
          <Dialog.Content aria-describedby={undefined}>
            <Dialog.Title>Dialog</Dialog.Title>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Packages />
  </StrictMode>,
);
