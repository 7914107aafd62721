// Drives the window tests: each event makes the page do one thing and report back.
const { invoke, listen } = window.nimbrel;

listen('test://fetch', async ({ path }) => {
  const response = await fetch(path);
  invoke('fetched', {
    args: {
      path,
      status: response.status,
      type: response.headers.get('content-type'),
      policy: response.headers.get('content-security-policy'),
      body: await response.text(),
    },
  });
});

listen('test://call', async ({ name, payload }) => {
  try {
    invoke('outcome', { args: { resolved: await invoke(name, payload) } });
  } catch (e) {
    invoke('outcome', { args: { rejected: e instanceof Error ? 'Error: ' + e.message : e } });
  }
});

listen('test://echo', (payload) => invoke('echo', { args: payload }));

// Leaves the page the ways a page can: by script, through a link, in a new window, in a frame.
listen('test://go', ({ url, how }) => {
  if (how === 'script') {
    location.href = url;
  } else if (how === 'link' || how === 'tab') {
    const link = document.createElement('a');
    link.href = url;
    if (how === 'tab') link.target = '_blank';
    document.body.appendChild(link);
    link.click();
  } else if (how === 'window') {
    window.open(url);
  } else if (how === 'frame') {
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.appendChild(frame);
  }
});

// Each way of leaving the page, run by the page itself as it loads (no user gesture):
// index.html?leave=HOW&url=URL. With HOW "show", a link to URL (target TARGET, if given)
// covers the page's top left corner for the user to click.
const asked = new URLSearchParams(location.search);
const leave = (how, url) => {
  if (how === 'script') {
    location.href = url;
  } else if (how === 'link' || how === 'tab') {
    const link = document.createElement('a');
    link.href = url;
    if (how === 'tab') link.target = '_blank';
    document.body.appendChild(link);
    link.click();
  } else if (how === 'window') {
    window.open(url);
  } else if (how === 'frame') {
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.appendChild(frame);
  } else if (how === 'form') {
    const form = document.createElement('form');
    form.action = url;
    document.body.appendChild(form);
    form.submit();
  } else if (how === 'refresh') {
    const meta = document.createElement('meta');
    meta.httpEquiv = 'refresh';
    meta.content = '0;url=' + url;
    document.head.appendChild(meta);
  } else if (how === 'show') {
    const link = document.createElement('a');
    link.href = url;
    if (asked.get('target')) link.target = asked.get('target');
    link.textContent = 'a link';
    link.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:120px;display:block;background:#ccd';
    document.body.appendChild(link);
  }
};

// A text field over the top left corner, for the engine's context menu.
listen('test://field', () => {
  const field = document.createElement('textarea');
  field.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:120px';
  field.value = 'some text';
  document.body.appendChild(field);
  field.focus();
  field.select();
  invoke('echo', { args: 'field' });
});

// A link that the engine would save rather than show.
listen('test://download', () => {
  const link = document.createElement('a');
  link.href = '/sub/numbers.txt';
  link.download = 'numbers.txt';
  document.body.appendChild(link);
  link.click();
});

listen('test://media', async (constraints) => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    stream.getTracks().forEach((t) => t.stop());
    invoke('outcome', { args: 'granted' });
  } catch (e) {
    invoke('outcome', { args: e.name });
  }
});

// A sandboxed frame of the app's own page tries the command channel; it tells the page how
// that went, and the page reports it.
listen('test://sandboxed-frame', () => {
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.src = '/frame.html';
  window.addEventListener('message', (event) => invoke('echo', { args: event.data }), { once: true });
  document.body.appendChild(frame);
});

// A second listener of the same event, removed at once: it must hear nothing.
const stop = listen('test://echo', () => invoke('echo', { args: 'removed listener ran' }));
stop();

document.getElementById('status').textContent = 'ready';
invoke('ready', { args: {} }).then(() => {
  if (asked.get('leave')) leave(asked.get('leave'), asked.get('url'));
});

listen('test://hide-tooltip', async () => {
  await window.nimbrel.hideTooltip();
  invoke('echo', { args: { hidden: true } });
});
