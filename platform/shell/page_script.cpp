/*
 * Builds the script that puts a frozen window.nimbrel on the page, and the two snippets that reach
 * into it from outside. The page's calls go through invoke, which posts a name, a JSON payload and
 * the key, then settles its promise from the marked text that comes back. Events run the other
 * way, from dispatch_statement through __dispatch to the listeners, and the question before
 * closing goes through __askClose.
 */
#include "platform/shell/page_script.h"

#include "platform/shell/clipboard.h"
#include "platform/shell/invoke_reply.h"

namespace nimbrel::shell {

std::string page_script(std::string_view key) {
  // A second run in the same document returns at once and keeps the listeners. The mark is 15
  // characters long, so in 'nimbrel-answer:o{"a":1}' index 15 holds the kind and the JSON starts
  // at 16. Each listen call wraps its callback in a new entry, so one callback registered twice
  // runs twice and is removed separately. dispatch walks a copy of the set, which lets a listener
  // remove itself while it runs.
  std::string script = R"JS((() => {
  if (window.nimbrel) return;
  const handler = window.webkit.messageHandlers.nimbrel;
  const key = '@KEY@';
  const mark = '@MARK@';
  const listeners = new Map();
  const invoke = (name, payload) => {
    let text;
    try {
      text = JSON.stringify(payload === undefined ? {} : payload);
    } catch (e) {
      return Promise.reject(e);
    }
    if (typeof text !== 'string') return Promise.reject(new TypeError('payload is not JSON'));
    // Every answer comes as the text of a failure: the mark, "o" or "e", then JSON; resolve
    // or reject with that value. A failure without the mark is the engine's own.
    return handler.postMessage({ name: String(name), payload: text, key }).then(
      () => { throw new Error('malformed answer'); },
      (failure) => {
        const answer = failure && typeof failure.message === 'string' ? failure.message : '';
        if (!answer.startsWith(mark)) throw failure;
        const value = JSON.parse(answer.slice(mark.length + 1));
        if (answer[mark.length] === 'o') return value;
        throw value;
      });
  };
  const listen = (event, callback) => {
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(key).add(entry);
    return () => { listeners.get(key).delete(entry); };
  };
  const dispatch = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...set]) {
      try { entry(payload); } catch (e) { console.error(e); }
    }
  };
  // What the toolkit's clipboard holds, for a paste the engine handed nothing it can read.
  const readClipboard = () => invoke('@CLIPBOARD@', {});
  // The files of the drop the page saw on its editor, which then do not go to the intake.
  const readDrop = () => invoke('@DROP@', {});
  // Takes down the toolkit's tooltip, which would stay above a menu or dialog that opens.
  const hideTooltip = () => invoke('@HIDE_TOOLTIP@', {}).then(() => undefined);
  // What the window asks before it closes or the program quits: the page's answer, true
  // when it may go now. A page that set none, or whose answer fails, lets it go.
  let closing = null;
  const onClose = (ask) => { closing = typeof ask === 'function' ? ask : null; };
  const askClose = async (how) => {
    if (!closing) return true;
    try { return (await closing(String(how))) !== false; } catch (e) { console.error(e); return true; }
  };
  // Closes the window without asking again: the page has had its say.
  const closeWindow = () => invoke('@CLOSE@', {}).then(() => undefined);
  const api = { invoke, listen, readClipboard, readDrop, hideTooltip, onClose, closeWindow };
  Object.defineProperty(api, '__dispatch', { value: dispatch });
  Object.defineProperty(api, '__askClose', { value: askClose });
  Object.defineProperty(window, 'nimbrel', { value: Object.freeze(api) });
})();
)JS";
  // Each number is the placeholder's length, and only its first occurrence is replaced; a missing
  // one makes replace throw. The values land unescaped between single quotes, so they must hold no
  // quote, backslash or line break.
  script.replace(script.find("@KEY@"), 5, key);
  script.replace(script.find("@MARK@"), 6, answer_mark);
  script.replace(script.find("@CLIPBOARD@"), 11, clipboard_call);
  script.replace(script.find("@DROP@"), 6, drop_call);
  script.replace(script.find("@HIDE_TOOLTIP@"), 14, hide_tooltip_call);
  script.replace(script.find("@CLOSE@"), 7, close_window_call);
  return script;
}

// This is the body of an async function that takes how as its argument. A page without the script
// answers true, so it does not hold up the close.
std::string_view ask_close_function() {
  return "return window.nimbrel && window.nimbrel.__askClose ? await window.nimbrel.__askClose(how) : true;";
}

// The payload is quoted as a string although it is JSON already: {"a":1} travels as "{\"a\":1}"
// and __dispatch parses it. A malformed payload therefore fails in that parse, not in the
// statement's syntax.
std::string dispatch_statement(std::string_view event, std::string_view payload_json) {
  return "window.nimbrel && window.nimbrel.__dispatch(" + json_quote(event) + ", " + json_quote(payload_json) +
         ");";
}

}  // namespace nimbrel::shell
