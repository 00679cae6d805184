// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { readPageTexts } from "./boot";
import { buildCatalogue } from "@/i18n";

function answering(answers: Record<string, () => Promise<unknown>>) {
  const call = (cmd: string) => answers[cmd]?.() ?? Promise.reject(`unexpected ${cmd}`);
  return { getLanguage: () => call("get_language"), getEdition: () => call("get_edition") };
}

describe("boot texts", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["fr", "tarnvale", "fr", "tarnvale"],
    ["nl", null, "nl", null],
    ["de", null, "en", null],
    [null, "unknown", "en", null],
  ])("language %s, edition %s", async (language, edition, expectedLanguage, expectedEdition) => {
    const texts = await readPageTexts(
      answering({ get_language: async () => language, get_edition: async () => edition }),
    );
    expect(texts.language).toBe(expectedLanguage);
    expect(texts.edition).toBe(expectedEdition);
    expect(texts.catalogue).toEqual(buildCatalogue(texts.language, texts.edition));
  });

  it.each([
    ["get_language", { get_language: () => Promise.reject("no database"), get_edition: async () => "tarnvale" }],
    ["get_edition", { get_language: async () => "fr", get_edition: () => Promise.reject("no database") }],
  ])("falls back to English without edition when %s fails, and says so", async (_, answers) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const texts = await readPageTexts(answering(answers));
    expect([texts.language, texts.edition]).toEqual(["en", null]);
    expect(texts.catalogue.common.back).toBe(buildCatalogue("en", null).common.back);
    expect(error).toHaveBeenCalledOnce();
    expect(error.mock.calls[0]?.[1]).toBe("no database");
  });

  it("asks the edition without waiting for the language's answer", async () => {
    const asked: string[] = [];
    let answerLanguage: (value: unknown) => void = () => {};
    const texts = readPageTexts({
      getLanguage: () => {
        asked.push("get_language");
        return new Promise((resolve) => (answerLanguage = resolve));
      },
      getEdition: async () => {
        asked.push("get_edition");
        return "tarnvale";
      },
    });
    await Promise.resolve();
    expect(asked).toEqual(["get_language", "get_edition"]);
    answerLanguage("nl");
    expect([(await texts).language, (await texts).edition]).toEqual(["nl", "tarnvale"]);
  });
});
