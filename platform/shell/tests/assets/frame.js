// Inside a sandboxed frame: posts to the command channel directly (the page script is the
// top frame's only) and tells its parent what came back.
const tell = (text) => parent.postMessage(text, '*');
try {
  window.webkit.messageHandlers.nimbrel
    .postMessage({ name: 'echo', payload: '{"args":"from the frame"}', key: '' })
    .then((answer) => tell('answered: ' + answer), (e) => tell('refused: ' + e.message));
} catch (e) {
  tell('no channel: ' + e);
}
