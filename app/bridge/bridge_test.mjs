// The page side of the bridge without a web view: bridge.js runs in a fresh
// script context whose message handler is a fake that records each call and
// lets the test answer it, and deliver channel messages, in any order.
//   node --test app/bridge/bridge_test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const source = readFileSync(new URL('./bridge.js', import.meta.url), 'utf8');

// A page with the bridge. `calls` holds each posted call: its parsed
// envelope and the functions that answer it.
function page() {
  const calls = [];
  const errors = [];
  const sandbox = {
    crypto: webcrypto,
    atob,
    console: { error: (e) => errors.push(e) },
    webkit: {
      messageHandlers: {
        vantro: {
          postMessage(text) {
            return new Promise((resolve, reject) => calls.push({ sent: JSON.parse(text), resolve, reject }));
          },
        },
      },
    },
  };
  sandbox.window = sandbox;
  vm.runInNewContext(source, sandbox);
  const bridge = sandbox.__VANTRO__;
  const message = (call, channel, index, value, doc = call.sent.doc) =>
    bridge.__message(doc, call.sent.call, channel, index, value);
  return { bridge, calls, errors, message };
}

// The reply text of an answer (app/shell/page_bridge.hpp).
const reply = (kind, counts, payload) => ({ json: 'j', raw: 'r', error: 'e' })[kind] + counts + '\n' + payload;

// Lets every pending promise reaction run.
const settle = () => new Promise((done) => setImmediate(done));

// Values made in the page's script context, as plain values of this one
// (undefined members dropped).
const plain = (value) => JSON.parse(JSON.stringify(value));
// What a promise settled with, rejection text included.
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

test('answers: parsed JSON, raw bytes, error texts', async () => {
  const { bridge, calls } = page();
  const json = bridge.invoke('list_albums', { filters: { archive: false } });
  const raw = bridge.invoke('read_thumbnail', { path: '/a.jpg' });
  const failed = outcome(bridge.invoke('get_album_content', { albumId: 1.5 }));
  const refused = outcome(bridge.invoke('nothing'));
  assert.deepEqual(calls.map((c) => [c.sent.cmd, c.sent.args]), [
    ['list_albums', { filters: { archive: false } }],
    ['read_thumbnail', { path: '/a.jpg' }],
    ['get_album_content', { albumId: 1.5 }],
    ['nothing', {}],
  ]);
  assert.deepEqual(calls.map((c) => c.sent.call), [1, 2, 3, 4]);
  const bytes = Buffer.from([1, 2, 255]).toString('base64');
  calls[0].resolve(reply('json', '', '[{"id":1,"caption":"Été"}]'));
  calls[1].resolve(reply('raw', '', bytes));
  calls[2].resolve(reply('error', '', 'invalid args `albumId` for command `get_album_content`: fraction'));
  calls[3].reject(new Error('malformed command call'));
  assert.deepEqual(plain(await json), [{ id: 1, caption: 'Été' }]);
  const buffer = await raw;
  assert.equal(Object.prototype.toString.call(buffer), '[object ArrayBuffer]');
  assert.deepEqual([...new Uint8Array(buffer)], [1, 2, 255]);
  assert.deepEqual(await failed, { error: 'invalid args `albumId` for command `get_album_content`: fraction' });
  assert.deepEqual(await refused, { error: 'malformed command call' });
  // Arguments that cannot be written never leave the page.
  await assert.rejects(bridge.invoke('x', { n: 1n }), (e) => typeof e === 'string' && e.length > 0);
  assert.equal(calls.length, 4);
});

test('channel messages reach the handler in order, all before the answer', async () => {
  const { bridge, calls, message } = page();
  const seen = [];
  const progress = bridge.channel((value) => seen.push(value));
  let answered = null;
  const result = bridge.invoke('import_existing_folder', { root: '/p', onProgress: progress })
    .then((value) => { answered = { value, seen: [...seen] }; });
  const [call] = calls;
  assert.equal(call.sent.args.onProgress, `__CHANNEL__:${progress.id}`);
  assert.deepEqual(call.sent.channels, [progress.id]);

  // The answer comes first and says three messages were sent before it.
  call.resolve(reply('json', JSON.stringify({ [progress.id]: 3 }), '{"filesQueued":2}'));
  await settle();
  assert.equal(answered, null);
  message(call, progress.id, 2, 3);
  message(call, progress.id, 0, 1);
  await settle();
  assert.deepEqual(seen, [1]);
  assert.equal(answered, null);
  message(call, progress.id, 0, 1);  // a repeat changes nothing
  message(call, progress.id, 1, 2);
  await result;
  assert.deepEqual(plain(answered), { value: { filesQueued: 2 }, seen: [1, 2, 3] });
});

test('an error answer also waits for the messages sent before it', async () => {
  const { bridge, calls, message } = page();
  const seen = [];
  const progress = bridge.channel((value) => seen.push(value));
  const result = bridge.invoke('import_existing_folder', { onProgress: progress }).catch((e) => ({ e, seen: [...seen] }));
  calls[0].resolve(reply('error', JSON.stringify({ [progress.id]: 1 }), 'Permission denied\n(os error 13)'));
  await settle();
  message(calls[0], progress.id, 0, 1);
  assert.deepEqual(await result, { e: 'Permission denied\n(os error 13)', seen: [1] });
});

test('messages of other documents, calls or channels are not delivered', async () => {
  const { bridge, calls, message } = page();
  const seen = [];
  const mine = bridge.channel((value) => seen.push(['mine', value]));
  const other = bridge.channel((value) => seen.push(['other', value]));
  const first = bridge.invoke('a', { mine });
  const second = bridge.invoke('b', { mine });
  message(calls[0], mine.id, 0, 'stale', 'an earlier document');
  message(calls[0], other.id, 0, 'not named by the call');
  message(calls[0], 999, 0, 'no such channel');
  message(calls[1], mine.id, 0, 'b0');
  message(calls[0], mine.id, 0, 'a0');
  // Each call numbers its messages from 0.
  assert.deepEqual(seen, [['mine', 'b0'], ['mine', 'a0']]);
  calls[0].resolve(reply('json', JSON.stringify({ [mine.id]: 1 }), '1'));
  calls[1].resolve(reply('json', JSON.stringify({ [mine.id]: 1 }), '2'));
  assert.deepEqual([await first, await second], [1, 2]);
});

test('a closed channel gets no more messages, and its call is not held for them', async () => {
  const { bridge, calls, message } = page();
  const seen = [];
  const progress = bridge.channel((value) => seen.push(value));
  const result = bridge.invoke('import_existing_folder', { onProgress: progress });
  message(calls[0], progress.id, 0, 1);
  progress.close();
  calls[0].resolve(reply('json', JSON.stringify({ [progress.id]: 2 }), 'null'));
  message(calls[0], progress.id, 1, 2);
  assert.equal(await result, null);
  assert.deepEqual(seen, [1]);
  // Once closed, it is no longer named by later calls.
  bridge.invoke('x', { progress });
  assert.deepEqual(calls[1].sent.channels, []);
  assert.equal(calls[1].sent.args.progress, `__CHANNEL__:${progress.id}`);
});

test('a handler that throws does not stop the others', async () => {
  const { bridge, calls, message, errors } = page();
  const seen = [];
  const progress = bridge.channel((value) => {
    seen.push(value);
    if (value === 1) throw new Error('page fault');
  });
  const result = bridge.invoke('x', { progress });
  calls[0].resolve(reply('json', JSON.stringify({ [progress.id]: 2 }), 'true'));
  message(calls[0], progress.id, 0, 1);
  message(calls[0], progress.id, 1, 2);
  assert.equal(await result, true);
  assert.deepEqual(seen, [1, 2]);
  assert.equal(errors.length, 1);
});

test('listen and unlisten', () => {
  const { bridge } = page();
  const seen = [];
  const stopA = bridge.listen('album_content_changed', (e) => seen.push(['a', e.event, e.payload]));
  let stopC = null;
  bridge.listen('album_content_changed', (e) => {
    seen.push(['b', e.payload.album_id]);
    stopC();  // stops a later handler of the same event at once
  });
  stopC = bridge.listen('album_content_changed', () => seen.push(['c']));
  bridge.listen('album_list_changed', (e) => seen.push(['list', e.payload]));
  bridge.dispatch('album_content_changed', { album_id: 7 });
  stopA();
  stopA();
  bridge.dispatch('album_content_changed', { album_id: 8 });
  bridge.dispatch('album_list_changed', null);
  bridge.dispatch('nobody_listens', 1);
  assert.deepEqual(seen, [
    ['a', 'album_content_changed', { album_id: 7 }],
    ['b', 7],
    ['b', 8],
    ['list', null],
  ]);
});

test('shell wrappers send the service keys with their arguments', async () => {
  const { bridge, calls, message } = page();
  bridge.deepLinks();
  bridge.open({ title: 'Add photos', multiple: true, filters: [{ name: 'Photos', extensions: ['jpg'] }] });
  bridge.dirname('/a/b/c.jpg');
  const ends = [];
  const drag = bridge.startDrag({ items: ['/p/a.jpg'], icon: 'data:image/png;base64,AA==' }, (end) => ends.push(end));
  assert.deepEqual(calls.map((c) => [c.sent.cmd, c.sent.args]), [
    ['plugin:deep-link|get_current', {}],
    ['plugin:dialog|open', {
      options: { title: 'Add photos', multiple: true, directory: false, filters: [{ name: 'Photos', extensions: ['jpg'] }] },
    }],
    ['plugin:path|dirname', { path: '/a/b/c.jpg' }],
    ['plugin:drag|start_drag', {
      items: ['/p/a.jpg'], image: 'data:image/png;base64,AA==', onEvent: calls[3].sent.args.onEvent,
    }],
  ]);
  const channel = Number(calls[3].sent.args.onEvent.slice('__CHANNEL__:'.length));
  assert.deepEqual(calls[3].sent.channels, [channel]);
  calls[3].resolve(reply('json', JSON.stringify({ [channel]: 0 }), 'null'));
  assert.equal(await drag, null);
  // The drag's end comes after the answer, once.
  message(calls[3], channel, 0, { result: 'dropped' });
  message(calls[3], channel, 1, { result: 'cancelled' });
  assert.deepEqual(ends, [{ result: 'dropped' }]);

  // A drag that does not start leaves no channel behind.
  const failed = bridge.startDrag({ items: [] }, () => ends.push('never'));
  calls[4].resolve(reply('error', '', 'nothing to drag'));
  await assert.rejects(failed, (e) => e === 'nothing to drag');
  message(calls[4], Number(calls[4].sent.args.onEvent.slice(12)), 0, { result: 'dropped' });
  assert.equal(ends.length, 1);
});

test('drop notifications and file addresses', () => {
  const { bridge } = page();
  const seen = [];
  const stop = bridge.onDragDrop((e) => seen.push(e));
  bridge.dispatch('vantro://drag-enter', { paths: ['/p/a.jpg'], position: { x: 2, y: 4 } });
  bridge.dispatch('vantro://drag-over', { position: { x: 3, y: 5 } });
  bridge.dispatch('vantro://drag-drop', { paths: ['/p/a.jpg'], position: { x: 3, y: 5 } });
  bridge.dispatch('vantro://drag-leave', null);
  stop();
  bridge.dispatch('vantro://drag-enter', { paths: [], position: { x: 0, y: 0 } });
  assert.deepEqual(plain(seen), [
    { type: 'enter', paths: ['/p/a.jpg'], position: { x: 2, y: 4 } },
    { type: 'over', position: { x: 3, y: 5 } },
    { type: 'drop', paths: ['/p/a.jpg'], position: { x: 3, y: 5 } },
    { type: 'leave' },
  ]);
  assert.equal(bridge.fileUrl('/home/ann/My Photos/été #1.jpg'),
    'vantro-file://localhost/home/ann/My%20Photos/%C3%A9t%C3%A9%20%231.jpg');
});

test('the bridge is installed once and cannot be replaced', () => {
  const { bridge } = page();
  assert.ok(Object.isFrozen(bridge));
  assert.equal(typeof bridge.invoke, 'function');
});
