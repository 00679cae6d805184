import { describe, expect, it } from "vitest";
import { english as t } from "@/components/testing/catalogue";
import type { Organisation } from "@/bridge/forms";
import { buildCatalogue } from "@/i18n";
import { addCandidates, addFailedText, addMembers, searchCandidates } from "./organisation-rules";
import type { KnownUser } from "@/bridge/forms";

const bea: KnownUser = { userId: 7, nickname: "Béatrice" };
const carl: KnownUser = { userId: 8, nickname: "Carl" };
const nameless: KnownUser = { userId: 9, nickname: null };
const dora: KnownUser = { userId: 10, nickname: "Dora" };
const known = [bea, carl, nameless, dora];

const acme: Organisation = {
  id: 5,
  name: "Acme",
  role: "admin",
  members: [
    { userId: 42, email: "ada@example.com", role: "admin" },
    { userId: 8, email: "carl@example.com", role: "member" },
  ],
};

describe("who may be added", () => {
  it("is every known user not yet a member, in the known users' order", () => {
    expect(addCandidates(known, acme)).toEqual([bea, nameless, dora]);
  });

  it("is everyone known when the members were not listed", () => {
    expect(addCandidates(known, { ...acme, members: null })).toEqual(known);
  });

  it.each([
    ["", [bea, carl, nameless, dora]],
    ["  ", [bea, carl, nameless, dora]],
    // Trimmed, case-insensitive, anywhere in the label.
    [" bÉa ", [bea]],
    ["a", [bea, carl, dora]],
    // A nameless user is found by the label shown for them.
    ["user 9", [nameless]],
    ["zed", []],
  ])("the search %j keeps %j", (search, kept) => {
    expect(searchCandidates(known, search, t)).toEqual(kept);
  });
});

describe("adding several members", () => {
  it("calls for everyone at once, as members, and answers the ones that failed", async () => {
    const started: unknown[] = [];
    const finish: (() => void)[] = [];
    const outcome = addMembers(5, [bea, nameless, dora], (args) => {
      started.push(args);
      return new Promise((resolve, reject) => finish.push(args.userId === 9 ? () => reject("not found") : () => resolve(null)));
    });
    // All three started before any answered.
    expect(started).toEqual([
      { organisationId: 5, userId: 7, role: "member" },
      { organisationId: 5, userId: 9, role: "member" },
      { organisationId: 5, userId: 10, role: "member" },
    ]);
    // Answers in any order; the outcome waits for all.
    for (const done of finish.reverse()) done();
    expect(await outcome).toEqual([nameless]);
  });

  it.each([
    ["en", [bea], "Could not add Béatrice"],
    ["en", [bea, nameless, dora], "Could not add Béatrice, User 9, Dora"],
    ["fr", [nameless, carl], "Impossible d'ajouter Utilisateur 9, Carl"],
    ["nl", [dora], "Kan Dora niet toevoegen"],
  ] as const)("in %s, failing %j reads %j", (language, failed, text) => {
    expect(addFailedText(failed, buildCatalogue(language, null))).toBe(text);
  });
});
