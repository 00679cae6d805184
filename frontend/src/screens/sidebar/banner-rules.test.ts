import { describe, expect, it } from "vitest";
import { buildCatalogue } from "@/i18n";
import { bannerView } from "./banner-rules";
import type { SyncCounts } from "@/bridge/forms";

const texts = buildCatalogue("en", null).syncBanner;

function counts(upload: number, download: number, waiting: number, pending: number): SyncCounts {
  return { plannedForUpload: upload, plannedForDownload: download, waitingForPeer: waiting, pendingFiles: pending };
}

describe("sync banner rules", () => {
  it("is hidden before any counters and when all four are zero", () => {
    expect(bannerView(null, texts)).toBeNull();
    expect(bannerView(counts(0, 0, 0, 0), texts)).toBeNull();
  });

  it.each([
    // upload, download, waiting, pending
    {
      name: "only waiting for a peer",
      c: counts(0, 0, 3, 0),
      icon: "clock",
      title: "Waiting for 3 items",
      detail: "Photos and videos will be sent when other members open Vantro",
    },
    {
      name: "receiving and sending",
      c: counts(2, 1, 0, 4),
      icon: "both",
      title: "Syncing 7 items",
      detail: "Receiving 1 item, Sending 2 items, Adding 4 photos",
    },
    { name: "only adding", c: counts(0, 0, 0, 5), icon: "up", title: "Syncing 5 items", detail: "Adding 5 photos" },
    { name: "only sending", c: counts(1, 0, 0, 0), icon: "up", title: "Syncing 1 item", detail: "Sending 1 item" },
    { name: "only receiving", c: counts(0, 6, 0, 0), icon: "down", title: "Syncing 6 items", detail: "Receiving 6 items" },
    // Adding counts as sending: with downloads too, both ways.
    { name: "receiving and adding", c: counts(0, 2, 0, 1), icon: "both", title: "Syncing 3 items", detail: "Receiving 2 items, Adding 1 photo" },
    // Activity wins over waiting: the waiting count is neither title nor detail.
    { name: "active while waiting", c: counts(1, 0, 9, 0), icon: "up", title: "Syncing 1 item", detail: "Sending 1 item" },
  ])("$name", ({ c, icon, title, detail }) => {
    expect(bannerView(c, texts)).toEqual({ icon, title, detail });
  });
});
