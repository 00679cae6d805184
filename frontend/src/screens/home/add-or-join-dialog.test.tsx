import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { Organisation } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { WithCatalogue } from "@/components/testing/catalogue";
import { render } from "@testing-library/react";
import { AddOrJoinDialog } from "./index";

let bridge: BridgeDouble;
let alert: MockInstance<typeof window.alert>;

beforeEach(() => {
  bridge = installBridgeDouble();
  alert = vi.spyOn(window, "alert").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  alert.mockRestore();
});

const organisations: Organisation[] = [
  { id: 8, name: "Builders", role: "admin", members: null },
  { id: 9, name: "Watchers", role: "member", members: null },
  { id: 4, name: "Roofers", role: "admin", members: null },
];

function Opener(): React.JSX.Element {
  const [open, setOpen] = useState(true);
  return (
    <WithCatalogue>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <AddOrJoinDialog open={open} onOpenChange={setOpen} />
    </WithCatalogue>
  );
}

const settle = () => act(async () => {});
const field = () => screen.getByRole("combobox", { name: "Name or link" }) as HTMLInputElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const confirmButton = () => screen.getByRole("button", { name: /^(Create|Join)$/ });
const confirm = () => act(async () => fireEvent.click(confirmButton()));
const toggles = () => screen.queryAllByRole("radio").map((r) => [r.textContent, r.getAttribute("aria-checked")]);
const dialog = () => screen.queryByRole("dialog");

async function open() {
  render(<Opener />);
  await settle();
}

describe("add-or-join dialog", () => {
  it("starts with the first administered organisation chosen and creates in it", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.reply("list_organisation_albums", []);
    bridge.reply("create_album", 12);
    await open();
    expect(toggles()).toEqual([
      ["Private", "false"],
      ["Builders", "true"],
      ["Roofers", "false"],
    ]);
    // Pressing the active toggle again keeps it.
    fireEvent.click(screen.getByRole("radio", { name: "Builders" }));
    expect(toggles()[1]).toEqual(["Builders", "true"]);
    type("Yard");
    await confirm();
    expect(bridge.callsOf("create_album")).toEqual([{ name: "Yard", organisationId: 8 }]);
    expect(dialog()).toBeNull();
  });

  it("sends no organisation for a private album, and a name of spaces as typed", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.reply("list_organisation_albums", []);
    bridge.reply("create_album", 12);
    await open();
    fireEvent.click(screen.getByRole("radio", { name: "Private" }));
    type("   ");
    await confirm();
    expect(bridge.callsOf("create_album")).toEqual([{ name: "   ", organisationId: null }]);
    expect(alert).not.toHaveBeenCalled();
  });

  it("without administered organisations shows no toggles and creates a private album", async () => {
    bridge.reply("list_organisations", organisations.slice(1, 2));
    bridge.reply("create_album", 12);
    await open();
    expect(toggles()).toEqual([]);
    type("Holidays");
    await confirm();
    expect(bridge.callsOf("create_album")).toEqual([{ name: "Holidays", organisationId: null }]);
    expect(bridge.callsOf("list_organisation_albums")).toEqual([]);
  });

  it("refuses an empty field with its alert", async () => {
    bridge.reply("list_organisations", []);
    await open();
    await confirm();
    expect(alert).toHaveBeenCalledWith("Please fill out all fields.");
    expect(bridge.calls.filter((c) => c.cmd !== "list_organisations")).toEqual([]);
    expect(dialog()).not.toBeNull();
  });

  it("joins a pasted invitation link: no toggles, the button reads Join", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.reply("list_organisation_albums", []);
    bridge.reply("join", 40);
    await open();
    type("https://www.vantro.example/i#Zx_9=");
    expect(toggles()).toEqual([]);
    expect(confirmButton().textContent).toBe("Join");
    await confirm();
    expect(bridge.callsOf("join")).toEqual([{ id: "Zx_9=" }]);
    expect(bridge.callsOf("create_album")).toEqual([]);
  });

  it("joins a picked organisation album rather than creating one; editing the text reverts to creating", async () => {
    const albums = [
      { groupId: 501, title: "North site" },
      { groupId: 502, title: "South site" },
    ];
    bridge.reply("list_organisations", organisations);
    bridge.answer("list_organisation_albums", (args) => (args.organisationId === 8 ? albums : []));
    bridge.reply("join_organisation_album", 77);
    await open();
    expect(bridge.callsOf("list_organisation_albums")).toEqual([{ organisationId: 8 }]);

    type("  NORTH");
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["North site"]);
    fireEvent.click(screen.getByRole("option", { name: "North site" }));
    expect(field().value).toBe("North site");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(confirmButton().textContent).toBe("Join");

    type("North site 2");
    expect(confirmButton().textContent).toBe("Create");
    type("North site");
    // Typing the title is not picking it.
    expect(confirmButton().textContent).toBe("Create");
    fireEvent.click(screen.getByRole("option", { name: "North site" }));
    await confirm();
    expect(bridge.callsOf("join_organisation_album")).toEqual([{ groupId: 501, title: "North site" }]);
    expect(bridge.callsOf("create_album")).toEqual([]);
  });

  it("opens and closes every suggestion with the field's button, only while the organisation has albums", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.answer("list_organisation_albums", (args) => (args.organisationId === 8 ? [{ groupId: 1, title: "A" }, { groupId: 2, title: "B" }] : []));
    await open();
    const show = screen.getByRole("button", { name: "Show suggestions" });
    fireEvent.click(show);
    expect(screen.getAllByRole("option")).toHaveLength(2);
    fireEvent.click(show);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(screen.getByRole("radio", { name: "Roofers" }));
    await settle();
    expect(screen.queryByRole("button", { name: "Show suggestions" })).toBeNull();
  });

  it("drops the albums of an organisation that is no longer chosen", async () => {
    bridge.reply("list_organisations", organisations);
    const builders = bridge.defer("list_organisation_albums");
    bridge.reply("list_organisation_albums", []);
    await open();
    fireEvent.click(screen.getByRole("radio", { name: "Roofers" }));
    await settle();
    await act(async () => builders.resolve([{ groupId: 1, title: "Old" }]));
    type("Old");
    expect(screen.queryByRole("option")).toBeNull();
  });

  it.each([
    { name: "creating", text: "Trip", cmd: "create_album" as const, message: "Failed to create album" },
    { name: "joining by link", text: "vantro://i#abc", cmd: "join" as const, message: "Failed to join an album" },
  ])("says so when $name fails and stays open", async ({ text, cmd, message }) => {
    bridge.reply("list_organisations", []);
    bridge.fail(cmd, "server said no");
    await open();
    type(text);
    await confirm();
    expect(alert).toHaveBeenCalledWith(message);
    expect(dialog()).not.toBeNull();
  });

  it("says so when joining an organisation album fails", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.reply("list_organisation_albums", [{ groupId: 1, title: "Depot" }]);
    bridge.fail("join_organisation_album", "gone");
    await open();
    type("dep");
    fireEvent.click(screen.getByRole("option", { name: "Depot" }));
    await confirm();
    expect(alert).toHaveBeenCalledWith("Failed to join an album");
  });

  it("keeps nothing from one opening to the next", async () => {
    bridge.reply("list_organisations", organisations);
    bridge.reply("list_organisation_albums", []);
    await open();
    fireEvent.click(screen.getByRole("radio", { name: "Roofers" }));
    type("Draft");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialog()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    await settle();
    expect(field().value).toBe("");
    expect(toggles()[1]).toEqual(["Builders", "true"]);
    expect(bridge.callsOf("list_organisations")).toHaveLength(2);
  });
});
