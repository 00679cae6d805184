// The page side of the bridge benchmark (bench/bridge/bridge_bench.cpp).
// Each function answers milliseconds measured in the page.
window.bench = {
  // `count` sequential calls of a command through the bridge.
  async bridge(count, cmd, args) {
    const start = performance.now();
    for (let i = 0; i < count; i += 1) await window.__VANTRO__.invoke(cmd, args);
    return performance.now() - start;
  },

  // `count` sequential round trips of a bare script message whose handler
  // echoes the text it gets.
  async bareEcho(count, text) {
    const echo = window.webkit.messageHandlers.bench_echo;
    const start = performance.now();
    for (let i = 0; i < count; i += 1) JSON.parse(await echo.postMessage(text));
    return performance.now() - start;
  },

  // `count` album loads through a bare handler that answers the album's JSON
  // text, parsed here; with the time spent in JSON.parse alone.
  async bareAlbum(count) {
    const album = window.webkit.messageHandlers.bench_album;
    let parsing = 0;
    let photos = 0;
    const start = performance.now();
    for (let i = 0; i < count; i += 1) {
      const text = await album.postMessage('');
      const parseStart = performance.now();
      photos = JSON.parse(text).length;
      parsing += performance.now() - parseStart;
    }
    return { total: performance.now() - start, parsing, photos };
  },
};
