// @vitest-environment node
import { describe, expect, it } from "vitest";
import { invitationId, invitationPattern } from "./deep-links";

describe("invitation links", () => {
  const pattern = invitationPattern("vantro.example");

  it.each([
    ["https://vantro.example/i#abc", "abc"],
    ["http://vantro.example/i#abc", "abc"],
    ["vantro.example/i#abc", "abc"],
    ["https://www.vantro.example/i#abc", "abc"],
    ["www.vantro.example/i#abc", "abc"],
    ["vantro://i#abc", "abc"],
    ["https://vantro.example/i#Az09_=/+-", "Az09_=/+-"],
    ["https://vantro.example/i#a/b", "a/b"],
  ])("%s is the invitation %s", (url, id) => {
    expect(invitationId([url], pattern)).toBe(id);
  });

  it.each([
    ["a query after the id", "https://vantro.example/i#abc?x=1"],
    ["a trailing space", "https://vantro.example/i#abc "],
    ["a leading space", " https://vantro.example/i#abc"],
    ["an empty id", "https://vantro.example/i#"],
    ["another path", "https://vantro.example/j#abc"],
    ["a longer path", "https://vantro.example/i/x#abc"],
    ["another scheme", "ftp://vantro.example/i#abc"],
    ["another host ending alike", "https://evilvantro.example/i#abc"],
    ["a sub-domain other than www", "https://m.vantro.example/i#abc"],
    ["any character for the host's dot", "https://vantroXexample/i#abc"],
    ["the own scheme with a host", "vantro://x/i#abc"],
    ["a character outside the id alphabet", "vantro://i#ab.c"],
  ])("ignores %s", (_, url) => {
    expect(invitationId([url], pattern)).toBeNull();
  });

  it("looks at the first link only", () => {
    expect(invitationId(["https://vantro.example/other", "vantro://i#abc"], pattern)).toBeNull();
    expect(invitationId(["vantro://i#first", "vantro://i#second"], pattern)).toBe("first");
    expect(invitationId([], pattern)).toBeNull();
    expect(invitationId(null, pattern)).toBeNull();
  });

  it("escapes the host setting", () => {
    const dashed = invitationPattern("photos-eu.example.org");
    expect(invitationId(["https://photos-eu.example.org/i#k"], dashed)).toBe("k");
    expect(invitationId(["https://photos-euXexampleYorg/i#k"], dashed)).toBeNull();
  });
});
