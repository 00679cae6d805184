// The grid's layout for a 20,000-photo album over about 600 days, against a
// plain map making one object per photo (goal: at most 5 times its time).
// Run by hand: npx vitest bench src/screens/album-detail/layout.bench.ts
import { bench, describe } from "vitest";
import { layoutGrid } from "./layout";

const photos = Array.from({ length: 20000 }, (_, i) => ({
  id: i,
  thumbnail: `/t/${i}.jpg`,
  // Newest first, about 33 photos a day; every 50th undated at the end.
  captureTime: i >= 19600 ? null : new Date(2024, 0, 600 - Math.floor(i / 33), 12, i % 60).toISOString(),
}));

describe("layout of 20,000 photos at 1280 px", () => {
  bench("layoutGrid (medium)", () => {
    layoutGrid(photos, 1280, "medium");
  });
  bench("plain map, one object per photo", () => {
    photos.map((photo) => ({ id: photo.id, day: photo.captureTime, size: 1 }));
  });
});

// A million photos: the layout of the scaled scroll range must stay under 1 s.
const million = Array.from({ length: 1_000_000 }, (_, i) => ({
  id: i,
  thumbnail: null,
  captureTime: new Date(2024, 0, 30000 - Math.floor(i / 33), 12).toISOString(),
}));

describe("layout of 1,000,000 photos at 1280 px", () => {
  bench("layoutGrid (medium)", () => {
    layoutGrid(million, 1280, "medium");
  }, { iterations: 3 });
});
