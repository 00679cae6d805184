// A scripted stand-in for the object the program injects as
// window.__VANTRO__ (app/bridge/bridge.js), for the page's browser tests. The
// tests install it with addInitScript before the page loads, after setting
// window.__VANTRO_STUB_SCRIPT__ = {answers, deepLinks}:
//
//   answers[cmd]   {value}, {error} (the rejection's text) or {defer: true}
//                  (pending until the test settles it); a list gives the
//                  answers of successive calls, its last one repeating.
//                  A command without an answer fails as the program's
//                  dispatcher does for an unknown command.
//   deepLinks      the links of the program's start (null: none).
//
// window.__VANTRO_STUB__ lets the test drive it: calls (every call logged),
// answer(cmd, answer), settle(cmd, answer, "oldest" | "newest") (a pending call
// of cmd),
// emit(event, payload), send(channelId, message), endDrag(result) and
// drop(type, paths, position).
(() => {
  "use strict";
  const script = window.__VANTRO_STUB_SCRIPT__ ?? {};
  const answers = new Map(Object.entries(script.answers ?? {}));
  const callCounts = new Map();
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  let dragEnd = null;

  // Generated albums, for the grid's scale: an answer {photos: {count, days}}
  // resolves with `count` photos, newest first, spread evenly over `days`
  // days before 2024-07-14 (10:00 UTC plus a minute per photo), made in the
  // page so that a million photos need not cross from the test. Photo `id`
  // (1 to count) has the stored photo /albums/generated/<id>.png and the
  // thumbnail /thumbnails/<id>.png (the harness's photoFixtures serve both).
  // Each list is made once per spec and kept while the page holds it (as the
  // program keeps no answer once sent, the stub must not hold one alive: the
  // page's own memory is measured); __VANTRO_STUB_ALBUMS__.answeredAt holds
  // the page clock (performance.now) of each such answer.
  const generatedAlbums = new Map();
  function generatedPhotos({ count, days }) {
    const perDay = Math.max(1, Math.ceil(count / Math.max(1, days)));
    const photos = new Array(count);
    const lastDay = Date.UTC(2024, 6, 14);
    let date = "";
    for (let i = 0; i < count; i += 1) {
      const id = i + 1;
      if (i % perDay === 0) date = new Date(lastDay - Math.floor(i / perDay) * 86400000).toISOString().slice(0, 10);
      const minute = String(i % 60).padStart(2, "0");
      photos[i] = {
        id,
        path: `/albums/generated/${id}.png`,
        thumbnail: `/thumbnails/${id}.png`,
        resolution: "original",
        size: 2048,
        captureTime: `${date}T10:${minute}:00+00:00`,
        fileName: `IMG_${id}.png`,
        location: null,
        authorId: 42,
        authorNickname: "Ada",
      };
    }
    return photos;
  }
  const answeredAt = [];
  function generatedAlbum(spec) {
    const name = JSON.stringify(spec);
    let photos = generatedAlbums.get(name)?.deref();
    if (photos === undefined) {
      photos = generatedPhotos(spec);
      generatedAlbums.set(name, new WeakRef(photos));
    }
    answeredAt.push(performance.now());
    return photos;
  }
  Object.defineProperty(window, "__VANTRO_STUB_ALBUMS__", { value: { answeredAt, photos: generatedPhotos } });

  const CHANNEL_PREFIX = "__CHANNEL__:";

  class Channel {
    constructor(onMessage) {
      Object.defineProperty(this, "id", { value: nextId++, enumerable: true });
      this.onmessage = typeof onMessage === "function" ? onMessage : () => {};
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }

  function answerFor(cmd) {
    const scripted = answers.get(cmd);
    if (scripted === undefined) return { error: `Command ${cmd} not found` };
    if (!Array.isArray(scripted)) return scripted;
    const count = callCounts.get(cmd) ?? 0;
    return scripted[Math.min(count, scripted.length - 1)];
  }

  function settleWith(answer, resolve, reject) {
    if ("error" in answer) reject(answer.error);
    else if ("bytes" in answer) resolve(new Uint8Array(answer.bytes).buffer);
    else if ("photos" in answer) resolve(generatedAlbum(answer.photos));
    else resolve(answer.value ?? null);
  }

  function invoke(cmd, args) {
    // Arguments as the program would receive them (channels as their text).
    const sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: sent });
    const answer = answerFor(cmd);
    callCounts.set(cmd, (callCounts.get(cmd) ?? 0) + 1);
    return new Promise((resolve, reject) => {
      if (answer.defer === true) pending.push({ cmd, args: sent, resolve, reject });
      else settleWith(answer, resolve, reject);
    });
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => listeners.get(event)?.delete(id);
  }

  function emit(event, payload) {
    const named = listeners.get(event);
    if (named === undefined) return 0;
    for (const [id, handler] of [...named]) {
      if (named.has(id)) handler({ event, id, payload });
    }
    return named.size;
  }

  const dropEvents = { enter: "vantro://drag-enter", over: "vantro://drag-over", drop: "vantro://drag-drop", leave: "vantro://drag-leave" };

  const bridge = {
    invoke,
    listen,
    channel: (onMessage) => new Channel(onMessage),
    Channel,
    fileUrl: (path) => "/__files__" + String(path).split("/").map(encodeURIComponent).join("/"),
    deepLinks: () => Promise.resolve(script.deepLinks ?? null),
    open: ({ title, multiple, directory, filters, defaultPath } = {}) =>
      invoke("plugin:dialog|open", {
        options: { title, multiple: Boolean(multiple), directory: Boolean(directory), filters, defaultPath },
      }),
    startDrag({ items, icon }, onEnd) {
      const call = invoke("plugin:drag|start_drag", { items, image: icon });
      dragEnd = typeof onEnd === "function" ? onEnd : null;
      return call;
    },
    dirname: (path) => invoke("plugin:path|dirname", { path }),
    onDragDrop(handler) {
      const stops = Object.entries(dropEvents).map(([type, event]) =>
        listen(event, (e) => handler({ type, paths: e.payload?.paths, position: e.payload?.position })),
      );
      return () => stops.forEach((stop) => stop());
    },
  };
  Object.freeze(bridge);
  Object.defineProperty(window, "__VANTRO__", { value: bridge });

  Object.defineProperty(window, "__VANTRO_STUB__", {
    value: {
      calls,
      answer(cmd, answer) {
        answers.set(cmd, answer);
        callCounts.delete(cmd);
      },
      pendingCount: (cmd) => pending.filter((p) => p.cmd === cmd).length,
      settle(cmd, answer, which = "oldest") {
        const matching = pending.filter((p) => p.cmd === cmd);
        const call = which === "newest" ? matching[matching.length - 1] : matching[0];
        if (call === undefined) throw new Error(`no pending call of ${cmd}`);
        pending.splice(pending.indexOf(call), 1);
        settleWith(answer, call.resolve, call.reject);
      },
      emit,
      send(channelId, message) {
        const channel = channels.get(Number(String(channelId).replace(CHANNEL_PREFIX, "")));
        if (channel === undefined) throw new Error(`no channel ${channelId}`);
        channel.onmessage(message);
      },
      endDrag(result) {
        const end = dragEnd;
        dragEnd = null;
        if (end === null) throw new Error("no drag in progress");
        end({ result });
      },
      drop(type, paths, position) {
        return emit(dropEvents[type], { paths, position });
      },
    },
  });
})();
