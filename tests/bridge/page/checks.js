// Helpers of the page bridge's window test (tests/bridge/bridge_xtest.cpp),
// run in the test page through window.__VANTRO__ like the real page would.
window.checks = {
  // Calls `cmd` with a new channel among its arguments under `key`; answers
  // what arrived, in arrival order: ["message", value] for each channel
  // message, then ["answer", value] or ["error", text].
  async withChannel(cmd, args, key) {
    const arrived = [];
    const channel = window.__VANTRO__.channel((value) => arrived.push(['message', value]));
    try {
      arrived.push(['answer', await window.__VANTRO__.invoke(cmd, { ...args, [key]: channel })]);
    } catch (e) {
      arrived.push(['error', e]);
    }
    channel.close();
    return arrived;
  },

  // The natural size of the image at a local path, shown through fileUrl, or
  // "refused".
  imageSize(path) {
    const image = new Image();
    const shown = new Promise((done) => {
      image.onload = () => done(`${image.naturalWidth}x${image.naturalHeight}`);
      image.onerror = () => done('refused');
    });
    image.src = window.__VANTRO__.fileUrl(path);
    return shown;
  },
};
