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

// A second listener of the same event, removed at once: it must hear nothing.
const stop = listen('test://echo', () => invoke('echo', { args: 'removed listener ran' }));
stop();

document.getElementById('status').textContent = 'ready';
invoke('ready', { args: {} });
