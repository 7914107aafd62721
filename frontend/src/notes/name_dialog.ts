// The dialog that asks for a name (a new page, a new folder, a rename): it says where the
// thing goes as the name is typed, and a name refused stays in the field, with the reason
// beside it and the focus kept there.
import { h, uid } from '../dom';
import { openDialog } from '../shell';
import { onEvent } from '../client';
import { errorText } from '../errors';

export interface NameDialog {
  title: string;
  label: string;
  value: string;
  confirm: string;
  // The value ends in a file's extension, which the first selection leaves out: a page is
  // shown without its ".md", so a dot in its name is part of the name ("Release 1.2").
  extension?: boolean;
  // Where the typed name puts it ("The page goes in “Kitchen”.").
  where?(value: string): string;
  // What to know of the typed name before it is taken (too long, not for a wiki link).
  notes?(value: string): string[];
  // Does the work; answers a reason to show when the name is refused. Thrown failures are
  // shown the same way.
  submit(value: string): Promise<string | null>;
}

export function nameDialog(o: NameDialog): Promise<boolean> {
  return openDialog<boolean>(
    o.title,
    ({ body, close }) => {
      const id = uid('name');
      const input = h('input', {
        id,
        class: 'input',
        type: 'text',
        value: o.value,
        autofocus: true,
        'aria-describedby': `${id}-where ${id}-notes ${id}-error`,
      }) as HTMLInputElement;
      const where = h('p', { id: `${id}-where`, class: 'hint name-where' });
      const notes = h('p', { id: `${id}-notes`, class: 'hint name-notes', 'aria-live': 'polite' });
      const error = h('p', { id: `${id}-error`, class: 'error-text name-error', role: 'alert' });
      const paint = () => {
        if (o.where) where.textContent = o.where(input.value);
        where.hidden = !o.where;
        notes.textContent = o.notes ? o.notes(input.value).join(' ') : '';
        notes.hidden = !notes.textContent;
      };
      let busy = false;
      const submitButton = h('button', { type: 'submit', class: 'button primary' }, o.confirm) as HTMLButtonElement;
      input.addEventListener('input', () => {
        error.textContent = '';
        input.removeAttribute('aria-invalid');
        paint();
      });
      const form = h(
        'form',
        {
          onSubmit: async (e: Event) => {
            e.preventDefault();
            if (busy) return;
            busy = true;
            submitButton.disabled = true;
            let problem: string | null;
            // A rename that rewrites many links says how far it has gone.
            const stop = onEvent('rename', (e: { step: string; done: number; of: number }) => {
              const what = e.step === 'reading' ? 'Reading the pages' : 'Rewriting the links';
              notes.textContent = `${what}… ${e.done.toLocaleString()} of ${e.of.toLocaleString()}`;
              notes.hidden = false;
            });
            try {
              problem = await o.submit(input.value);
            } catch (failure) {
              problem = errorText(failure, { code: true });
            } finally {
              stop();
            }
            paint();
            busy = false;
            submitButton.disabled = false;
            if (problem === null) return close(true);
            error.textContent = problem;
            input.setAttribute('aria-invalid', 'true');
            input.focus();
          },
        },
        h('label', { for: id, class: 'label' }, o.label),
        input,
        where,
        notes,
        error,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(false) }, 'Cancel'),
          submitButton,
        ),
      );
      paint();
      body.append(form);
      // The name without its extension is what one retypes.
      requestAnimationFrame(() => {
        const dot = o.extension ? input.value.lastIndexOf('.') : -1;
        input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
      });
    },
    false,
  );
}
