import { renderHook } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { buildCatalogue, CatalogueProvider, useCatalogue } from "./index";

describe("CatalogueProvider", () => {
  it("hands the catalogue it was given to the screens below it", () => {
    const catalogue = buildCatalogue("nl", "tarnvale");
    const wrapper = ({ children }: { children: ReactNode }) => createElement(CatalogueProvider, { catalogue, children });
    const { result } = renderHook(() => useCatalogue(), { wrapper });
    expect(result.current).toBe(catalogue);
    expect(result.current.albumGrid.title).toBe("Werven");
  });

  it("refuses to be read outside a provider", () => {
    // A screen drawn outside the root would otherwise show no text at all.
    expect(() => renderHook(() => useCatalogue())).toThrow("Not in CatalogueContext");
  });
});

