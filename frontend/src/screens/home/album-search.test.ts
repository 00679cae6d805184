import { describe, expect, it } from "vitest";
import { album } from "../testing/layout";
import { searchAlbums } from "./album-search";

const list = [album(3, "Zebra Crossing"), album(1, "Summer in Lyon"), album(2, "ÉTÉ à Nice"), album(4, "lyonnaise")];
const ids = (search: string) => searchAlbums(list, search).map((a) => a.id);

describe("album search", () => {
  it.each([
    { search: "", expected: [3, 1, 2, 4] },
    // Three letters from the middle of a caption, in another case.
    { search: "MME", expected: [1] },
    { search: "lyon", expected: [1, 4] },
    { search: "été", expected: [2] },
    { search: "  lyon", expected: [] },
    { search: "nothing", expected: [] },
  ])("'$search' keeps $expected in the given order", ({ search, expected }) => {
    expect(ids(search)).toEqual(expected);
  });
});
