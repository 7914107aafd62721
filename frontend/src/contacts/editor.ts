// The contact dialog: the card's fields as text, its photo picked from a file or taken off.
// Answers the form as filled, or null.
import type { AddressBookInfo, Contact } from '../commands.gen';
import { h, replace, uid } from '../dom';
import { openDialog } from '../shell';
import { formOf, initials, photoLimit, showablePhoto, type ContactForm } from './model';

export function contactDialog(
  c: Contact | null,
  into: AddressBookInfo,
  photoOf: (c: Contact) => Promise<string | null>,
): Promise<ContactForm | null> {
  return openDialog<ContactForm | null>(
    c ? `Edit ${c.fn}` : 'New contact',
    ({ body, close }) => {
      const start = formOf(c);
      const error = h('p', { class: 'error-text', role: 'alert' });
      const input = (name: keyof ContactForm, label: string, multi = false): HTMLElement => {
        const id = uid('ct-field');
        const control = multi
          ? h('textarea', { id, class: 'input', name, rows: 2 })
          : h('input', { id, class: 'input', type: 'text', name, autofocus: name === 'fn' });
        control.value = start[name];
        return h('div', { class: 'field' }, h('label', { class: 'label', for: id }, label), control);
      };
      let photo = start.photoUri;
      const preview = h(
        'span',
        { class: 'ct-avatar ct-preview', style: { width: '64px', height: '64px' } },
        initials(start.fn),
      );
      const showPhoto = (src: string | null): void =>
        replace(preview, src ? h('img', { src, alt: 'Photo', class: 'ct-photo' }) : initials(start.fn));
      if (c) void photoOf(c).then(showPhoto);
      const pick = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp', hidden: true });
      pick.addEventListener('change', () => {
        const f = pick.files?.[0];
        pick.value = '';
        if (!f) return;
        if (f.size > photoLimit) {
          error.textContent = 'The photo is larger than 256 KB.';
          return;
        }
        const reader = new FileReader();
        reader.onload = () => {
          const src = showablePhoto(String(reader.result));
          if (!src) return void (error.textContent = 'That file is not an image the card can hold.');
          photo = src;
          error.textContent = '';
          showPhoto(src);
        };
        reader.readAsDataURL(f);
      });
      const form = h(
        'form',
        {
          class: 'ct-editor',
          onSubmit: (e: Event) => {
            e.preventDefault();
            const data = new FormData(form);
            const value = (k: string): string => String(data.get(k) ?? '');
            if (!value('fn').trim()) return void (error.textContent = 'Give the contact a name.');
            close({
              fn: value('fn'),
              org: value('org'),
              emails: value('emails'),
              phones: value('phones'),
              categories: value('categories'),
              note: value('note'),
              page: value('page'),
              photoUri: photo,
            });
          },
        },
        h(
          'div',
          { class: 'row' },
          preview,
          h('button', { type: 'button', class: 'button', onClick: () => pick.click() }, 'Choose a photo…'),
          h(
            'button',
            {
              type: 'button',
              class: 'button',
              onClick: () => {
                photo = '';
                showPhoto(null);
              },
            },
            'No photo',
          ),
          pick,
        ),
        input('fn', 'Name'),
        input('org', 'Organisation'),
        input('emails', 'Email addresses (one a line)', true),
        input('phones', 'Phone numbers (one a line)', true),
        input('categories', 'Groups (separated by commas)'),
        input('page', 'Page'),
        input('note', 'Notes', true),
        h('p', { class: 'hint' }, `In ${into.displayName}`),
        error,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h('button', { type: 'submit', class: 'button primary' }, 'Save'),
        ),
      );
      body.append(form);
    },
    null,
    { wide: true },
  );
}
