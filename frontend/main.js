// Asks the program who it is, then lists every event it sends.
const { invoke, listen } = window.nimbrel;

const version = document.getElementById('version');
const events = document.getElementById('events');

listen('nimbrel://event', (payload) => {
  const item = document.createElement('li');
  item.textContent = JSON.stringify(payload);
  events.appendChild(item);
});

// app_info also tells the program that events may flow, so listen first.
invoke('app_info', { args: {} })
  .then((info) => {
    version.textContent = `version ${info.version}`;
  })
  .catch((error) => {
    version.classList.add('error');
    version.textContent = `app_info failed: ${JSON.stringify(error)}`;
  });
