// Checked by tsc (frontend_typecheck), never run: the page's test doubles
// take only answers and payloads of the shapes the program's tables give
// (Commands, PageEvents and ServiceAnswers of src/bridge/commands.ts), so
// every line marked @ts-expect-error must stay an error.
import type { BridgeDouble } from "@/components/testing/bridge-double";
import type { StubControl, StubScript } from "./bridge-stub";

const quiet = { plannedForUpload: 0, plannedForDownload: 0, waitingForPeer: 0, pendingFiles: 0 };

export function doubleTakesOnlyTheTablesShapes(bridge: BridgeDouble): void {
  bridge.reply("get_sync_counts", quiet);
  // @ts-expect-error a counter is missing
  bridge.reply("get_sync_counts", { plannedForUpload: 0, plannedForDownload: 0, waitingForPeer: 0 });
  // @ts-expect-error an album is not a photo
  bridge.reply("get_album_content", [{ id: 1, caption: "Summer" }]);
  // @ts-expect-error no command has this name
  bridge.reply("get_album", []);
  // @ts-expect-error the payload's key is album_id
  bridge.emit("album_content_changed", { albumId: 1 });
  // @ts-expect-error an order is one of the three the program stores
  bridge.reply("get_album_list_order", "alphabetical");
}

export function stubTakesOnlyTheTablesShapes(stub: StubControl): StubScript {
  stub.answer("get_sync_counts", { value: quiet });
  // @ts-expect-error a thumbnail's answer is bytes, not text
  stub.answer("read_thumbnail", { value: "png" });
  stub.answer("read_thumbnail", { bytes: [137, 80] });
  // @ts-expect-error only an album's content is generated
  stub.answer("list_albums", { photos: { count: 3, days: 1 } });
  // @ts-expect-error the chooser answers paths, not a flag
  stub.settle("plugin:dialog|open", { value: true });
  return {
    answers: {
      get_auth_state: { value: "registered" },
      // @ts-expect-error the tag of a completed sign-in is one of four
      complete_auth: { value: { kind: "signed_in" } },
    },
  };
}
