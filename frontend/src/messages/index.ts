// Messages: the open vault's conversations with their unread counts, its people (a direct
// conversation, the safety number), a conversation's pages scrolled back, a message sent shown
// at once and confirmed by the answer, edits with their earlier versions, deletes, read marks.
// The state and its changes are state.ts, the work with the commands actions.ts, and what the
// screen draws view.ts; here the screen and the events are hooked up.
import './messages.css';
import { onEvent } from '../client';
import { icons } from '../icons';
import { registerScreen } from '../shell';
import { currentVault } from '../state';
import { loadVault, mounted, onConversation, onMessage, onNewer, onRead, updateFocus } from './actions';
import { mount } from './view';

window.addEventListener('focus', updateFocus);
window.addEventListener('blur', updateFocus);

onEvent('message', onMessage);
onEvent('mls', onNewer);
onEvent('conversation', onConversation);
onEvent('read', onRead);
onEvent('notify', onNewer);

// The rail counts what is unread before the screen was ever opened: the open vault's
// conversations are read once the window stands (the mounted screen reads them itself).
function readForRail(): void {
  if (mounted()) return;
  if (document.documentElement.dataset.ready !== 'true') {
    setTimeout(readForRail, 500);
    return;
  }
  // The screen says what went wrong when it is opened; the rail only goes without a count.
  loadVault().catch((e) => console.warn('messages: unread counts not read', e));
}
currentVault.subscribe(readForRail);

registerScreen({ id: 'messages', title: 'Messages', icon: icons.messages, keys: 'Mod-7', order: 70, mount });
