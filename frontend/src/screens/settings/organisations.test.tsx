import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Organisation } from "@/bridge/forms";
import { installBridgeDouble, type BridgeDouble } from "@/components/testing/bridge-double";
import { english as t, WithCatalogue } from "@/components/testing/catalogue";
import { TooltipProvider } from "@/components/ui/tooltip";
import { flush, sizeTheDocument } from "../album-detail/screen-testing";
import { OrganisationSection } from "./organisations";

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), promise: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

let bridge: BridgeDouble;
const me = 42;
const acme: Organisation = {
  id: 5,
  name: "Acme",
  role: "admin",
  members: [
    { userId: me, email: "ada@example.com", role: "admin" },
    { userId: 8, email: "carl@example.com", role: "member" },
    { userId: 11, email: null, role: "admin" },
  ],
};
const known = [
  { userId: 7, nickname: "Bea" },
  { userId: 8, nickname: "Carl" },
  { userId: 9, nickname: null },
  { userId: 10, nickname: "Dora" },
];

beforeAll(sizeTheDocument);
beforeEach(() => {
  bridge = installBridgeDouble();
  bridge.reply("list_organisations", [acme, { id: 6, name: "Elsewhere", role: "member", members: [] }]);
  bridge.reply("list_known_users", known);
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

async function show() {
  render(
    <WithCatalogue>
      <TooltipProvider>
        <OrganisationSection userId={me} />
      </TooltipProvider>
    </WithCatalogue>,
  );
  await act(flush);
}

const line = (userId: number) => screen.getByTestId("organisations").querySelector<HTMLElement>(`[data-member-id='${userId}']`)!;
const removeButton = (userId: number) => within(line(userId)).getByRole<HTMLButtonElement>("button", { name: t.organisationSettings.removeMember });
const roleList = (userId: number) => within(line(userId)).getByRole<HTMLButtonElement>("combobox");
const organisationLoads = () => bridge.callsOf("list_organisations");

describe("organisation section", () => {
  it("is absent while the user administers no organisation", async () => {
    bridge.reply("list_organisations", [{ id: 6, name: "Elsewhere", role: "member", members: [] }]);
    await show();
    expect(screen.queryByText(t.organisationSettings.title)).toBeNull();
  });

  it("lists the administered organisations' members with their roles; the user's own line is fixed", async () => {
    await show();
    expect(organisationLoads()).toEqual([{ withMembers: true }]);
    const section = screen.getByTestId("organisations");
    expect(within(section).getByText("Acme")).toBeTruthy();
    expect(within(section).queryByText("Elsewhere")).toBeNull();
    expect([me, 8, 11].map((userId) => [line(userId).querySelector("span")!.textContent, roleList(userId).textContent])).toEqual([
      ["ada@example.com", t.organisationSettings.roles.admin],
      ["carl@example.com", t.organisationSettings.roles.member],
      ["User 11", t.organisationSettings.roles.admin],
    ]);
    expect([me, 8, 11].map((userId) => [roleList(userId).disabled, removeButton(userId).disabled])).toEqual([
      [true, true],
      [false, false],
      [false, false],
    ]);
  });

  it("removes at once and reloads on success only", async () => {
    bridge.reply("remove_organisation_member", null);
    await show();
    fireEvent.click(removeButton(8));
    await act(flush);
    expect(bridge.callsOf("remove_organisation_member")).toEqual([{ organisationId: 5, userId: 8 }]);
    expect(toast.promise).toHaveBeenCalledWith(expect.any(Promise), t.organisationSettings.removeToast);
    expect(organisationLoads()).toHaveLength(2);

    bridge.fail("remove_organisation_member", "not an admin");
    fireEvent.click(removeButton(11));
    await act(flush);
    expect(organisationLoads()).toHaveLength(2);
  });
});

describe("adding members", () => {
  const addButton = () => within(screen.getByTestId("organisations")).getByRole<HTMLButtonElement>("button", { name: t.organisationSettings.addMember });
  const dialog = () => screen.getByTestId("add-members-dialog");
  const candidates = () => [...dialog().querySelectorAll("[data-candidate-id]")].map((item) => item.textContent);
  const add = () => within(dialog()).getByRole<HTMLButtonElement>("button", { name: t.organisationSettings.add });

  it("offers the known users who are not members, narrowed by the search; opening again starts afresh", async () => {
    await show();
    fireEvent.click(addButton());
    expect(candidates()).toEqual(["Bea", "User 9", "Dora"]);
    expect(add().disabled).toBe(true);
    fireEvent.click(within(dialog()).getByLabelText("Dora"));
    expect(add().disabled).toBe(false);
    fireEvent.change(within(dialog()).getByLabelText(t.organisationSettings.searchPlaceholder), { target: { value: " US" } });
    expect(candidates()).toEqual(["User 9"]);
    fireEvent.click(within(dialog()).getByRole("button", { name: t.common.cancel }));
    expect(screen.queryByTestId("add-members-dialog")).toBeNull();
    expect(bridge.callsOf("set_organisation_role")).toEqual([]);

    fireEvent.click(addButton());
    expect(candidates()).toEqual(["Bea", "User 9", "Dora"]);
    expect(within(dialog()).getByLabelText<HTMLInputElement>(t.organisationSettings.searchPlaceholder).value).toBe("");
    expect(add().disabled).toBe(true);
  });

  it("is disabled when everyone known is a member already", async () => {
    bridge.reply("list_known_users", [{ userId: 8, nickname: "Carl" }]);
    await show();
    expect(addButton().disabled).toBe(true);
  });

  it("adds the ticked ones in candidate order, names the failed ones, and reloads in every case", async () => {
    bridge.answer("set_organisation_role", (args) => {
      if (args.userId === 9) throw "unknown user";
      return null;
    });
    await show();
    fireEvent.click(addButton());
    // Ticked out of order, one hidden by a search afterwards: still added.
    fireEvent.click(within(dialog()).getByLabelText("Dora"));
    fireEvent.click(within(dialog()).getByLabelText("User 9"));
    fireEvent.click(within(dialog()).getByLabelText("Bea"));
    fireEvent.change(within(dialog()).getByLabelText(t.organisationSettings.searchPlaceholder), { target: { value: "dora" } });
    fireEvent.click(add());
    expect(screen.queryByTestId("add-members-dialog")).toBeNull();
    await act(flush);
    expect(bridge.callsOf("set_organisation_role")).toEqual([
      { organisationId: 5, userId: 7, role: "member" },
      { organisationId: 5, userId: 9, role: "member" },
      { organisationId: 5, userId: 10, role: "member" },
    ]);
    const [work, texts] = toast.promise.mock.calls[0]!;
    expect([texts.loading, texts.success]).toEqual([t.organisationSettings.addToast.loading, t.organisationSettings.addToast.success]);
    const error = await (work as Promise<unknown>).then(() => null, (failure: unknown) => failure);
    expect(texts.error(error)).toBe("Could not add User 9");
    expect(organisationLoads()).toHaveLength(2);
  });
});
