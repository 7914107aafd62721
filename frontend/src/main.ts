// The front end's start: the listener stands before app_info releases the held events, the
// settings give the look, the welcome runs on a first start, then the frame opens.
import './styles/app.css';
import { connect } from './client';
import { reportError } from './errors';
import { loadGraph3d, loadQr } from './lazy';
import { notify, prepareShell, registerAction, screensLoaded, startShell } from './shell';
import { currentVault, initialVault, loadSettings, loadVaults, settings } from './state';
import { applyAppearance } from './theme';
import { runWelcome } from './screens/welcome';
// Screens register themselves when imported.
import './notes/index';
import './graph/index';
import './tasks/index';
import './calendar/index';
import './contacts/index';
import './sharing/index';
import './import/index';
import './capture/index';
import './screens/settings';
import './chat/index';
import './providers/index';
import './messages/index';
import './admin/index';

// Loads the parts that screens load on demand, so a broken part shows before a screen needs it.
registerAction({
  id: 'parts.check',
  title: 'Check that every part of the program loads',
  run: async () => {
    await Promise.all([loadGraph3d(), loadQr()]);
    notify('Every part of the program loads.');
  },
});

async function start(): Promise<void> {
  const root = document.getElementById('app');
  if (!root) throw new Error('the page has no #app');
  prepareShell(document.body);
  settings.subscribe(applyAppearance);
  const info = await connect();
  document.documentElement.dataset.version = info.version;
  let view = await loadSettings();
  applyAppearance(view);
  if (!view.onboarded) {
    await runWelcome(root);
    view = settings.get();
  }
  const list = await loadVaults();
  const paused = Array.isArray(view.pausedVaults)
    ? ((view.pausedVaults as unknown[]).filter((v) => typeof v === 'string') as string[])
    : [];
  startShell(root, { paused });
  currentVault.set(initialVault(list, view));
  await screensLoaded();
  // For the tests and the start benchmark: when, from the navigation start, the frame stood.
  document.documentElement.dataset.readyMs = String(Math.round(performance.now()));
  document.documentElement.dataset.ready = 'true';
}

start().catch((error) => {
  reportError(error, 'Starting');
  document.documentElement.dataset.ready = 'failed';
});
