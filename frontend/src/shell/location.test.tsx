import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { unhandledCase, useLocation } from "./location";

describe("location", () => {
  afterEach(() => vi.restoreAllMocks());

  it("a screen outside the main layout fails with Not in LocationContext", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Screen() {
      useLocation();
      return null;
    }
    expect(() => render(<Screen />)).toThrow("Not in LocationContext");
  });

  it("an unknown page fails with the location as JSON", () => {
    const location = { page: "photos", albumId: 3 } as unknown as never;
    expect(() => unhandledCase(location)).toThrow('Unhandled case: {"page":"photos","albumId":3}');
  });
});
