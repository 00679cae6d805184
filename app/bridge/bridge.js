// The page's door to the program: window.__VANTRO__, put into the top frame
// of the program's own pages before their scripts run. The page's TypeScript
// bridge wraps it; nothing else in the page talks to the program.
//
//   invoke(cmd, args)        Promise of the command's value (an ArrayBuffer for
//                            a raw answer), rejected with the error text.
//   listen(event, handler)   handler({event, id, payload}) for each event
//                            named so; returns the function that stops it.
//   channel(onMessage)       a Channel to put among a call's arguments (it is
//                            written "__CHANNEL__:<id>"): the program's
//                            messages reach onMessage(value) in the order sent,
//                            all of them before the call's answer. close()
//                            drops it.
//   fileUrl(path)            the local-file address of an absolute path.
//   deepLinks()              Promise of the vantro: links the program was
//                            started with, or null.
//   open({title, multiple, directory, filters, defaultPath})
//                            the native chooser: Promise of a path, a list of
//                            paths (multiple) or null.
//   startDrag({items, icon}, onEnd)
//                            drags the files out of the window from the last
//                            mouse press; onEnd({result: "dropped" |
//                            "cancelled"}) once it ends.
//   dirname(path)            Promise of the folder part of a path.
//   onDragDrop(handler)      files dragged over the window:
//                            handler({type: "enter" | "over" | "drop" |
//                            "leave", paths, position}), positions in physical
//                            pixels; returns the function that stops it.
//
// The wire format between this script and the program is described in
// app/shell/page_bridge.hpp. In short: a call is one script message; its
// reply is one text "<kind><counts>\n<payload>"; channel messages come as
// calls of __message(doc, call, channel, index, value), where counts tells how
// many messages of each channel were sent before the answer, and the answer
// waits here until they have all been delivered.
(() => {
  'use strict';
  if (window.__VANTRO__ !== undefined) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantro;
  if (handler === undefined) return;
  const post = handler.postMessage.bind(handler);

  const CHANNEL_PREFIX = '__CHANNEL__:';
  // This document's id: channel messages meant for an earlier document of
  // the same view (before a reload) are not this one's.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');

  const listeners = new Map();  // event name -> Map(listener id -> handler)
  const channels = new Map();  // channel id -> {channel, streams: Map(call -> stream)}
  const calls = new Map();  // call -> Map(channel id -> stream), while unanswered
  let nextId = 1;
  let nextCall = 1;

  // One channel's messages for one call: delivered in index order; `until`
  // and `resume` belong to the call's answer waiting for them.
  const newStream = () => ({ next: 0, held: new Map(), until: 0, resume: null });

  const errorText = (e) => (e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  // A raw answer travels as base64: the web view hands scripts no buffers.
  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  class Channel {
    constructor(onMessage) {
      Object.defineProperty(this, 'id', { value: nextId++, enumerable: true });
      this.onmessage = typeof onMessage === 'function' ? onMessage : () => {};
      channels.set(this.id, { channel: this, streams: new Map() });
    }

    close() {
      channels.delete(this.id);
    }

    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }

  function invoke(cmd, args) {
    const call = nextCall++;
    const named = [];
    let text;
    try {
      const argsText = JSON.stringify(args ?? {}, function (key, value) {
        const original = this[key];
        if (original instanceof Channel && channels.has(original.id) && !named.includes(original.id)) {
          named.push(original.id);
        }
        return value;
      });
      text = `{"cmd":${JSON.stringify(String(cmd))},"args":${argsText ?? 'null'},"call":${call},"doc":"${doc}",` +
        `"channels":[${named.join(',')}]}`;
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    const streams = new Map();
    for (const id of named) {
      const stream = newStream();
      streams.set(id, stream);
      channels.get(id).streams.set(call, stream);
    }
    if (streams.size > 0) calls.set(call, streams);
    return post(text).then(
      (answer) => settle(call, streams, answer),
      (e) => {
        calls.delete(call);
        throw errorText(e);
      });
  }

  // `answer` is the reply text "<kind><counts>\n<payload>".
  function settle(call, streams, answer) {
    const cut = typeof answer === 'string' ? answer.indexOf('\n') : -1;
    if (cut < 1) {
      calls.delete(call);
      throw 'the program gave no answer';
    }
    const kind = answer[0];
    const counts = answer.slice(1, cut);
    const payload = answer.slice(cut + 1);
    const waits = [];
    if (counts) {
      for (const [id, count] of Object.entries(JSON.parse(counts))) {
        const stream = streams.get(Number(id));
        if (stream !== undefined && stream.next < count) {
          waits.push(new Promise((resume) => {
            stream.until = count;
            stream.resume = resume;
          }));
        }
      }
    }
    const finish = () => {
      calls.delete(call);
      if (kind === 'j') return JSON.parse(payload);
      if (kind === 'r') return bytesOf(payload);
      throw payload;
    };
    return waits.length > 0 ? Promise.all(waits).then(finish) : finish();
  }

  // A channel message (called by the program).
  function message(docId, call, id, index, value) {
    if (docId !== doc) return;
    const open = channels.get(id);
    const waiting = calls.get(call);
    const stream = (open && open.streams.get(call)) || (waiting && waiting.get(id));
    if (stream === undefined || index < stream.next) return;
    stream.held.set(index, value);
    while (stream.held.has(stream.next)) {
      const next = stream.held.get(stream.next);
      stream.held.delete(stream.next);
      stream.next += 1;
      const current = channels.get(id);
      if (current !== undefined) {
        try {
          current.channel.onmessage(next);
        } catch (e) {
          console.error(e);
        }
      }
    }
    if (stream.resume !== null && stream.next >= stream.until) {
      const resume = stream.resume;
      stream.resume = null;
      resume();
    }
  }

  function listen(event, callback) {
    const id = nextId++;
    let named = listeners.get(event);
    if (named === undefined) {
      named = new Map();
      listeners.set(event, named);
    }
    named.set(id, callback);
    return () => {
      const current = listeners.get(event);
      if (current === undefined) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(event);
    };
  }

  // An event (called by the program).
  function dispatch(event, payload) {
    const named = listeners.get(event);
    if (named === undefined) return;
    for (const [id, callback] of [...named]) {
      if (!named.has(id)) continue;  // stopped by an earlier handler of this event
      try {
        callback({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const dragEvents = [
    ['vantro://drag-enter', 'enter'],
    ['vantro://drag-over', 'over'],
    ['vantro://drag-drop', 'drop'],
    ['vantro://drag-leave', 'leave'],
  ];

  const bridge = {
    invoke,
    listen,
    channel: (onMessage) => new Channel(onMessage),
    Channel,
    fileUrl: (path) => 'vantro-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/'),
    deepLinks: () => invoke('plugin:deep-link|get_current'),
    open: ({ title, multiple, directory, filters, defaultPath } = {}) =>
      invoke('plugin:dialog|open', {
        options: { title, multiple: Boolean(multiple), directory: Boolean(directory), filters, defaultPath },
      }),
    startDrag({ items, icon }, onEnd) {
      const ended = new Channel((end) => {
        ended.close();
        if (typeof onEnd === 'function') onEnd(end);
      });
      return invoke('plugin:drag|start_drag', { items, image: icon, onEvent: ended }).catch((e) => {
        ended.close();
        throw e;
      });
    },
    dirname: (path) => invoke('plugin:path|dirname', { path }),
    onDragDrop(callback) {
      const stops = dragEvents.map(([event, type]) => listen(event, (e) => {
        const payload = e.payload ?? {};
        callback({ type, paths: payload.paths, position: payload.position });
      }));
      return () => stops.forEach((stop) => stop());
    },
    dispatch,
    __message: message,
  };
  Object.freeze(bridge);
  Object.defineProperty(window, '__VANTRO__', { value: bridge });
})();
