// The assistant's chat: the conversations with their model endpoint, a turn streamed in from
// the chat events, questions the assistant must have answered before it changes a page, and
// an answer filed as a page. The state and its changes are state.ts, the work with the
// commands actions.ts, what the screen draws view.ts and bubbles.ts; here the screen, its
// action and the events are hooked up.
import './chat.css';
import { invoke, onEvent } from '../client';
import { attempt, reportError } from '../errors';
import { icons } from '../icons';
import { notify, registerAction, registerScreen, showScreen } from '../shell';
import { currentVault } from '../state';
import { LinkResolver } from '../links';
import { openPage } from '../navigation';
import { listAll } from '../tree_listing';
import { current, loadList, onChat, startConversation } from './actions';
import { conversationOf } from './state';
import { mount } from './view';

onEvent('chat', onChat);

// A wiki link in an answer opens the page it names in the notes screen, found as the notes
// screen finds it, in the conversation's vault.
function openWikiPage(target: string): void {
  const vault = conversationOf(current(), current().selected)?.vault ?? currentVault.get();
  if (!vault) return;
  void (async () => {
    const tree = await listAll(invoke, vault);
    const path = new LinkResolver(tree.filter((e) => !e.isDir).map((e) => e.path)).resolveWiki(target);
    if (path) openPage({ vault, path });
    else notify(`No page “${target}” in this vault.`);
  })().catch((e) => reportError(e, 'Opening a page'));
}

const answerOptions = { openPage: openWikiPage };

registerScreen({
  id: 'assistant',
  title: 'Assistant',
  icon: icons.assistant,
  keys: 'Mod-5',
  order: 50,
  mount: (el) => mount(el, answerOptions),
});

registerAction({
  id: 'assistant.new',
  title: 'New conversation with the assistant',
  run: async () => {
    showScreen('assistant');
    await attempt(loadList, 'Loading the models');
    const first = current().endpoints[0];
    if (!first) throw new Error('set up a model first (Model set-up)');
    await startConversation(first.id);
  },
});
