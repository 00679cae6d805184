import { describe, expect, it } from "vitest";
import type { Organisation } from "@/bridge/forms";
import { importOrganisation } from "./import-entry";

const org = (id: number, role: "admin" | "member"): Organisation => ({ id, name: `Org ${id}`, role, members: null });

describe("import organisation", () => {
  it.each([
    { name: "administrator of 1 and 2 only", orgs: [org(1, "admin"), org(2, "admin")], expected: null },
    { name: "member of 3", orgs: [org(1, "admin"), org(3, "member")], expected: null },
    { name: "no organisations", orgs: [], expected: null },
    { name: "administrator of 3 among others", orgs: [org(1, "admin"), org(3, "admin"), org(4, "admin")], expected: 3 },
  ])("$name", ({ orgs, expected }) => {
    expect(importOrganisation(orgs)?.id ?? null).toBe(expected);
  });
});
