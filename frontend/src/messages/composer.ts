// The composer of the open conversation: the message, the things it refers to (picked with
// the button or Ctrl+Shift+A), Enter sending it.
import { h, replace } from '../dom';
import { reportError } from '../errors';
import { matchesKey } from '../keys';
import { notify } from '../shell';
import { current, send } from './actions';
import type { RefChoice } from './model';
import { maxRefs, pickRef } from './refs';

export function composer(): { form: HTMLElement; input: HTMLTextAreaElement } {
  const input = h('textarea', {
    class: 'input messages-input',
    rows: 2,
    placeholder: 'Write a message (Enter sends)',
    'aria-label': 'Message',
  });
  const chosen: RefChoice[] = [];
  const chips = h('ul', { class: 'messages-compose-refs', 'aria-label': 'Referred to' });
  const paintChips = (): void =>
    replace(
      chips,
      chosen.map((c, i) =>
        h(
          'li',
          { class: 'messages-compose-ref', dataset: { ref: c.id } },
          h('span', { class: 'muted' }, `${c.hint.split(' · ')[0]}: `),
          c.title,
          h(
            'button',
            {
              type: 'button',
              class: 'icon-button',
              'aria-label': `Remove ${c.title}`,
              onClick: () => (chosen.splice(i, 1), paintChips(), input.focus()),
            },
            '×',
          ),
        ),
      ),
    );
  const refer = async (): Promise<void> => {
    const vault = current().vault;
    if (!vault) return;
    if (chosen.length >= maxRefs) return notify(`A message carries at most ${maxRefs} references.`);
    const picked = await pickRef(vault, chosen);
    if (picked) {
      chosen.push(picked);
      paintChips();
    }
    input.focus();
  };
  const referKeys = 'Mod-Shift-a';
  const referButton = h(
    'button',
    {
      type: 'button',
      class: 'button messages-refer',
      title: 'Refer to a page, task, event or file (Ctrl+Shift+A)',
      'aria-keyshortcuts': 'Control+Shift+A',
    },
    'Refer…',
  );
  referButton.addEventListener('click', () => void refer().catch((e) => reportError(e, 'Referring')));
  const submit = (): void => {
    const text = input.value.trim();
    if (!text && !chosen.length) return;
    input.value = '';
    const refs = chosen.splice(0);
    paintChips();
    send(text, refs).catch((e) => reportError(e, 'Sending'));
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    } else if (matchesKey(e, referKeys)) {
      e.preventDefault();
      void refer().catch((err) => reportError(err, 'Referring'));
    }
  });
  const form = h(
    'form',
    { class: 'messages-composer', onSubmit: (e: Event) => (e.preventDefault(), submit()) },
    h('div', { class: 'messages-compose-box' }, chips, input),
    referButton,
    h('button', { type: 'submit', class: 'button primary messages-send' }, 'Send'),
  );
  return { form, input };
}
