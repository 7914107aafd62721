// Quick capture: a link, a text or a file the desktop handed over (a deep link, a shared
// file, the desktop entry's Capture task) saved as a page of the open vault, with a note and
// tags. From the palette too. Items that come before the window is ready wait for it.
import { invoke, onEvent } from '../client';
import type { CommandArgs, SourceItem } from '../commands.gen';
import { h, uid } from '../dom';
import { describeError, holdUnsaved, notify, openDialog, registerAction } from '../shell';
import { currentVault } from '../state';
import { visibleName } from '../names';

// An item as the capture event brings it, which capture_source takes as it is.
type Item = SourceItem & { kind: 'url' | 'text' | 'file' };

// The items not yet shown, and whether a capture dialog is open.
const captures: { waiting: Item[]; open: boolean } = { waiting: [], open: false };

async function capture(item: Item | null): Promise<void> {
  const vault = currentVault.info();
  if (!vault) return;
  captures.open = true;
  let closed = (): void => undefined;
  try {
    await openDialog<null>(
      'Capture',
      ({ body, close }) => {
        const kind = h(
          'select',
          { class: 'input', name: 'kind', id: uid('cap-kind'), disabled: item?.kind === 'file' },
          h('option', { value: 'url' }, 'A link'),
          h('option', { value: 'text' }, 'A text'),
          item?.kind === 'file' ? h('option', { value: 'file' }, 'A file') : null,
        );
        kind.value = item?.kind ?? 'url';
        const url = h('input', {
          class: 'input',
          type: 'url',
          name: 'url',
          id: uid('cap-url'),
          value: item?.url ?? '',
          placeholder: 'https://',
        });
        const text = h('textarea', { class: 'input', name: 'text', id: uid('cap-text'), rows: 4 });
        text.value = item?.kind === 'text' ? (item.text ?? '') : '';
        const file = h('p', { class: 'link-text' }, visibleName(item?.name ?? ''));
        const note = h('input', {
          class: 'input',
          type: 'text',
          name: 'note',
          id: uid('cap-note'),
          value: item?.kind === 'url' && item.text ? item.text : '',
        });
        const tags = h('input', {
          class: 'input',
          type: 'text',
          name: 'tags',
          id: uid('cap-tags'),
          placeholder: 'reading, garden',
        });
        const copy = h('input', { type: 'checkbox', name: 'keep' });
        const daily = h('input', { type: 'checkbox', name: 'daily', checked: true });
        const error = h('p', { class: 'error-text cap-error', role: 'alert' });
        const urlField = h(
          'div',
          { class: 'field' },
          h('label', { class: 'label', for: url.id }, 'Link'),
          url,
          h('label', { class: 'row hint' }, copy, 'Keep a readable copy of the page'),
        );
        const textField = h('div', { class: 'field' }, h('label', { class: 'label', for: text.id }, 'Text'), text);
        const fileField = h('div', { class: 'field' }, h('span', { class: 'label' }, 'File'), file);
        const paint = (): void => {
          urlField.hidden = kind.value !== 'url';
          textField.hidden = kind.value !== 'text';
          fileField.hidden = kind.value !== 'file';
        };
        kind.addEventListener('change', paint);
        // Typing goes into the field of what was handed over (a link, when nothing was); the
        // kind's list opens only when asked for.
        const first = kind.value === 'text' ? text : kind.value === 'file' ? note : url;
        first.setAttribute('autofocus', '');
        // What was typed here and not saved: a quit asks before it is lost.
        const given = (): string[] => [url.value, text.value, note.value, tags.value];
        const handed = given().join('\u0000');
        const stopHold = holdUnsaved(() =>
          given().join('\u0000') === handed ? [] : ['The capture being written in the Capture dialog'],
        );
        closed = stopHold;
        const save = async (): Promise<void> => {
          error.textContent = '';
          const chosen: Item =
            kind.value === 'url'
              ? { kind: 'url', url: url.value.trim() }
              : kind.value === 'text'
                ? { kind: 'text', text: text.value }
                : item!;
          const args: CommandArgs<'capture_source'> = { vault: vault.id, item: chosen, daily: daily.checked };
          if (note.value.trim()) args.note = note.value.trim();
          const list = tags.value
            .split(',')
            .map((t) => t.trim().replace(/^#/, ''))
            .filter(Boolean);
          if (list.length) args.tags = list;
          if (kind.value === 'url' && copy.checked) args.keep = 'copy';
          try {
            const answer = await invoke('capture_source', args);
            notify(
              answer.note
                ? `Saved as ${visibleName(answer.path)}. ${answer.note}`
                : `Saved as ${visibleName(answer.path)}.`,
            );
            close(null);
          } catch (e) {
            error.textContent = describeError(e).title;
          }
        };
        body.append(
          h(
            'form',
            {
              class: 'cap-form',
              onSubmit: (e: Event) => {
                e.preventDefault();
                void save();
              },
            },
            h('div', { class: 'field' }, h('label', { class: 'label', for: kind.id }, 'What'), kind),
            urlField,
            textField,
            fileField,
            h('div', { class: 'field' }, h('label', { class: 'label', for: note.id }, 'Note'), note),
            h(
              'div',
              { class: 'field' },
              h('label', { class: 'label', for: tags.id }, 'Tags (separated by commas)'),
              tags,
            ),
            h('label', { class: 'row hint' }, daily, 'Link it from today’s daily note'),
            error,
            h(
              'div',
              { class: 'dialog-actions' },
              h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
              h('button', { type: 'submit', class: 'button primary cap-save' }, 'Save'),
            ),
          ),
        );
        paint();
      },
      null,
    );
  } finally {
    closed();
    captures.open = false;
  }
  void next();
}

// One capture dialog at a time, once the window stands and a vault is open.
async function next(): Promise<void> {
  if (captures.open || !captures.waiting.length) return;
  if (document.documentElement.dataset.ready !== 'true' || !currentVault.info()) {
    setTimeout(() => void next(), 200);
    return;
  }
  await capture(captures.waiting.shift()!);
}

onEvent('capture', (event: { item?: Item | { kind: 'failed'; name?: string; error?: string } }) => {
  const item = event.item;
  // A dropped file the program could not take in: said, not lost in its log.
  if (item?.kind === 'failed') {
    notify(`“${visibleName(item.name ?? '')}” was not taken in: ${item.error ?? 'it could not be copied'}.`);
    return;
  }
  if (!item || !['url', 'text', 'file'].includes(item.kind)) return;
  captures.waiting.push(item);
  void next();
});

registerAction({
  id: 'capture.open',
  title: 'Capture a link or a text…',
  keys: 'Mod-Shift-k',
  when: () => !!currentVault.info(),
  run: () => capture(null),
});
