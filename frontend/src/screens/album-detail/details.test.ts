import { describe, expect, it } from "vitest";
import { buildCatalogue } from "@/i18n";
import { photoFacts } from "./details";
import { photo } from "./screen-testing";

const en = buildCatalogue("en", null);

describe("photo facts", () => {
  it("lists only author, taken and quality without place and file name", () => {
    const facts = photoFacts(photo(1, null, { location: null, fileName: "", authorNickname: null, authorId: 9 }), null, en, "en-GB");
    expect(facts.map((fact) => [fact.key, fact.value])).toEqual([
      ["author", en.photoDetails.unknownAuthor(9)],
      ["taken", en.photoDetails.noDate],
      ["quality", `${en.photoDetails.resolutions.original} · 2.0\u00a0${en.photoDetails.sizeUnits[1]}`],
    ]);
  });

  it("writes the place with four decimals and the file name", () => {
    const facts = photoFacts(photo(1, 14, { location: [48.85837, 2.2945] }), null, en, "en-GB");
    expect(facts.find((fact) => fact.key === "place")?.value).toBe("48.8584, 2.2945");
    expect(facts.find((fact) => fact.key === "file")?.value).toBe("IMG_1.jpg");
  });

  it.each([
    ["measured for this photo", 1, `${en.photoDetails.resolutions.screen} · 4000 × 3000 px · 2.0\u00a0${en.photoDetails.sizeUnits[1]}`],
    ["measured for the photo before", 2, `${en.photoDetails.resolutions.screen} · 2.0\u00a0${en.photoDetails.sizeUnits[1]}`],
  ])("shows the pixel size only when %s", (_name, measuredFor, quality) => {
    const facts = photoFacts(photo(1, 14, { resolution: "screen" }), { photoId: measuredFor, width: 4000, height: 3000 }, en, "en-GB");
    expect(facts.find((fact) => fact.key === "quality")?.value).toBe(quality);
  });
});
