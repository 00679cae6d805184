import { describe, expect, it } from "vitest";
import { english } from "@/components/testing/catalogue";
import { buildCatalogue } from "@/i18n";
import { failedAddressesText, failureMessages, splitAddresses } from "./addresses";

describe("splitAddresses", () => {
  it.each([
    ["nothing", "", []],
    ["only separators", " ,;\n\t ;; ", []],
    ["one address", "ann@example.com", ["ann@example.com"]],
    ["separators around", "  ann@example.com ;\n", ["ann@example.com"]],
    ["comma and space", "ann@example.com, bob@example.com", ["ann@example.com", "bob@example.com"]],
    ["every separator kind", "a@x.org;b@x.org,c@x.org\td@x.org\ne@x.org f@x.org", ["a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org", "f@x.org"]],
    ["runs of mixed separators", "a@x.org ,; \n,b@x.org", ["a@x.org", "b@x.org"]],
    [
      "a repeat in capitals keeps the first place and the last spelling",
      "cy@example.com, ann@example.com, bob@example.com CY@EXAMPLE.COM",
      ["CY@EXAMPLE.COM", "ann@example.com", "bob@example.com"],
    ],
    ["three spellings, the last one wins", "Ann@x.org a@x.org ANN@x.org ann@X.org", ["ann@X.org", "a@x.org"]],
    ["exact repeats once", "a@x.org a@x.org", ["a@x.org"]],
    ["other punctuation is part of the address", "a.b+c@x.org|d@x.org", ["a.b+c@x.org|d@x.org"]],
  ])("%s", (_name, text, expected) => {
    expect(splitAddresses(text)).toEqual(expected);
  });
});

describe("failure messages", () => {
  it("words each reason with its address, in the answer's order", () => {
    expect(
      failureMessages(
        [
          { email: "b@x.org", reason: "failed" },
          { email: "a@x.org", reason: "no-shared-album" },
        ],
        english,
      ),
    ).toEqual([english.shareAlbum.invitationFailed("b@x.org"), english.shareAlbum.noSharedAlbum("a@x.org")]);
  });

  it("shows an identical message once, but the same address with another reason twice", () => {
    const messages = failureMessages(
      [
        { email: "a@x.org", reason: "failed" },
        { email: "a@x.org", reason: "failed" },
        { email: "a@x.org", reason: "no-shared-album" },
      ],
      english,
    );
    expect(messages).toEqual([english.shareAlbum.invitationFailed("a@x.org"), english.shareAlbum.noSharedAlbum("a@x.org")]);
  });

  it("uses the catalogue it is given", () => {
    const french = buildCatalogue("fr", null);
    expect(failureMessages([{ email: "a@x.org", reason: "failed" }], french)).toEqual([
      french.shareAlbum.invitationFailed("a@x.org"),
    ]);
    expect(french.shareAlbum.invitationFailed("a@x.org")).not.toBe(english.shareAlbum.invitationFailed("a@x.org"));
  });

  it("puts the refused addresses back one per line", () => {
    expect(failedAddressesText([])).toBe("");
    expect(
      failedAddressesText([
        { email: "B@x.org", reason: "failed" },
        { email: "a@x.org", reason: "no-shared-album" },
      ]),
    ).toBe("B@x.org\na@x.org");
  });
});
