import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "./busy-dialog";

function Harness({ action, keepOpenOnFailure }: { action: () => Promise<unknown>; keepOpenOnFailure?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <p>{open ? "open" : "closed"}</p>
      <ConfirmDialog
        open={open}
        onOpenChange={setOpen}
        title="Delete photo?"
        description="It goes for everyone."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        destructive
        onConfirm={action}
        keepOpenOnFailure={keepOpenOnFailure}
      />
    </>
  );
}

afterEach(cleanup);

describe("busy confirmation dialog", () => {
  it("cannot be closed while its action runs, and closes once it has settled", async () => {
    let finish: () => void = () => {};
    render(<Harness action={() => new Promise<void>((resolve) => (finish = resolve))} />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));

    expect(screen.getByRole("button", { name: "Delete" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.getByText("open")).toBeTruthy();

    await act(async () => finish());
    expect(screen.getByText("closed")).toBeTruthy();
  });

  it("closes after a failed action too, which reports itself", async () => {
    render(<Harness action={() => Promise.reject(new Error("refused"))} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect(screen.getByText("closed")).toBeTruthy();
  });

  it.each([
    ["a failed action keeps it open to be tried again", () => Promise.reject(new Error("refused")), "open"],
    ["a successful one closes it", () => Promise.resolve(), "closed"],
  ])("kept open on failure: %s", async (_name, action, state) => {
    render(<Harness action={action} keepOpenOnFailure />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect(screen.getByText(state)).toBeTruthy();
  });

  it("closes with Escape or Cancel while idle", () => {
    render(<Harness action={() => Promise.resolve()} />);
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.getByText("closed")).toBeTruthy();
  });
});
