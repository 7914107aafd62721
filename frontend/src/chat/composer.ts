// The composer of the open conversation: the message (Enter sends, Shift+Enter starts a
// line) and the files attached to it, picked or dropped, each uploaded as it comes.
import { h, replace, uid } from '../dom';
import { reportError } from '../errors';
import { attachFile, current, dispatch, send } from './actions';
import { attachmentsOf, running } from './state';

export interface Composer {
  form: HTMLElement;
  input: HTMLTextAreaElement;
  sendButton: HTMLButtonElement;
  paintChips(): void;
}

// The chips are painted by the view when the attachments change: once an upload is done the
// page may show a later composer.
export function composer(id: string): Composer {
  const inputId = uid('chat-input');
  const input = h('textarea', {
    id: inputId,
    class: 'input chat-input',
    rows: 3,
    placeholder: 'Ask the assistant (Enter sends, Shift+Enter starts a line)',
  });
  const sendButton = h('button', { type: 'submit', class: 'button primary chat-send' }, 'Send');
  const chips = h('div', { class: 'chat-attachments', 'aria-label': 'Attached files' });
  const paintChips = (): void =>
    replace(
      chips,
      attachmentsOf(current(), id).map((a, i) =>
        h(
          'span',
          { class: 'chat-attachment' },
          a.name,
          h(
            'button',
            {
              type: 'button',
              class: 'icon-button',
              'aria-label': `Remove ${a.name}`,
              onClick: () => dispatch({ type: 'detached', id, index: i }),
            },
            '×',
          ),
        ),
      ),
    );
  const take = (files: FileList | null): void => {
    for (const file of files ? [...files] : []) {
      attachFile(id, file).catch((e) => reportError(e, `Attaching ${file.name}`));
    }
  };
  const picker = h('input', { type: 'file', multiple: true, class: 'chat-file-input', 'aria-label': 'Attach files' });
  picker.addEventListener('change', () => {
    take(picker.files);
    picker.value = '';
  });
  const attachButton = h(
    'button',
    { type: 'button', class: 'button chat-attach', title: 'Attach files', onClick: () => picker.click() },
    'Attach',
  );
  const form = h(
    'form',
    { class: 'chat-composer' },
    h('label', { for: inputId, class: 'label chat-sr-only' }, 'Message'),
    h('div', { class: 'chat-compose-box' }, chips, input),
    picker,
    attachButton,
    sendButton,
  );
  form.addEventListener('dragover', (e) => {
    e.preventDefault();
    form.classList.add('chat-drop');
  });
  form.addEventListener('dragleave', () => form.classList.remove('chat-drop'));
  form.addEventListener('drop', (e) => {
    e.preventDefault();
    form.classList.remove('chat-drop');
    take(e.dataTransfer?.files ?? null);
  });
  const submit = (): void => {
    const text = input.value.trim();
    if (!text || running(current())) return;
    input.value = '';
    send(id, text).catch((e) => reportError(e, 'Sending'));
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    submit();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  });
  return { form, input, sendButton, paintChips };
}
