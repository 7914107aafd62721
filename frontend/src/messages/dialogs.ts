// The messages screen's dialogs: a message's earlier versions, a person's safety number and
// its comparison by code, a new room and a room's members, and the notification controls.
import { invoke } from '../client';
import { h, replace } from '../dom';
import { errorText, reportError } from '../errors';
import { loadQr } from '../lazy';
import { confirmDialog, openDialog } from '../shell';
import type { MessagingConversation, MessagingPerson } from '../commands.gen';
import { digitGroups, personName, when, type Message } from './model';
import { current, loadVault, open, roomGone } from './actions';
import { peopleRead } from './state';

export async function history(m: Message): Promise<void> {
  const vault = current().vault;
  if (!vault) return;
  const versions = await invoke('messages_history', { vault, conversation: m.conversation, message: m.id });
  await openDialog<void>(
    'Earlier versions',
    ({ body, close }) => {
      body.append(
        h(
          'ol',
          { class: 'list messages-history' },
          versions.length
            ? versions.map((v) =>
                h('li', null, h('span', { class: 'grow' }, v.text), h('span', { class: 'muted' }, when(v.at))),
              )
            : h('li', { class: 'muted' }, 'No earlier versions'),
        ),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close'),
        ),
      );
    },
    undefined,
  );
}

// Their code read from an image (a photo or a screenshot of their screen), picked, pasted or
// dropped, and compared by messages_verify, which marks them verified when it matches.
function compareByCode(vault: string, p: MessagingPerson, verified: () => Promise<void>): HTMLElement {
  const result = h('p', { class: 'messages-qr-result', role: 'status', 'aria-live': 'polite' });
  const file = h('input', {
    type: 'file',
    accept: 'image/*',
    class: 'messages-qr-file',
    'aria-label': 'An image of their code',
    tabindex: -1,
  });
  const pick = h('button', { type: 'button', class: 'button messages-qr-read' }, 'Read their code from an image…');
  const box = h('div', { class: 'messages-qr-reader' }, pick, file, result);
  const say = (state: string, text: string): void => {
    box.dataset.state = state;
    result.textContent = text;
  };
  const read = async (image: Blob): Promise<void> => {
    say('reading', 'Reading the code…');
    const scanned = await (await loadQr()).decode(image);
    if (!scanned) return say('failed', 'No QR code could be read in that image.');
    try {
      await invoke('messages_verify', { vault, user: p.user, scanned });
    } catch (error) {
      return say('failed', errorText(error));
    }
    await verified();
  };
  const take = (image: Blob | null | undefined): void => {
    if (image) read(image).catch((e) => say('failed', errorText(e)));
  };
  pick.addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    take(file.files?.[0]);
    file.value = '';
  });
  box.addEventListener('paste', (e) =>
    take([...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith('image/'))),
  );
  box.addEventListener('dragover', (e) => e.preventDefault());
  box.addEventListener('drop', (e) => {
    e.preventDefault();
    take([...(e.dataTransfer?.files ?? [])].find((f) => f.type.startsWith('image/')));
  });
  return box;
}

export async function safety(p: MessagingPerson): Promise<void> {
  const vault = current().vault;
  if (!vault) return;
  let shown = await invoke('messages_safety', { vault, user: p.user });
  await openDialog<void>(
    `Safety number · ${personName(p.user, current().people)}`,
    ({ body, close }) => {
      const paint = (): void => {
        const verify = h(
          'button',
          { type: 'button', class: 'button primary' },
          shown.verified ? 'Mark as not verified' : 'Mark as verified',
        );
        verify.addEventListener('click', () => {
          verify.disabled = true;
          // Marked for the key the user compared: a key changed since then refuses the mark.
          const args = !shown.verified && shown.identityPub ? { identityPub: shown.identityPub } : {};
          invoke('messages_verify', { vault, user: p.user, verified: !shown.verified, ...args })
            .then(() => invoke('messages_safety', { vault, user: p.user }))
            .then((next) => {
              shown = next;
              paint();
            })
            .catch((e) => {
              verify.disabled = false;
              reportError(e, 'Verifying');
            });
        });
        replace(
          body,
          shown.known && shown.digits
            ? [
                h(
                  'p',
                  null,
                  'Compare these numbers with the ones on the other person’s device, or scan each other’s code. If they match, your conversation is with them and nobody in between.',
                ),
                h(
                  'div',
                  { class: 'messages-safety-compare' },
                  h(
                    'div',
                    { class: 'messages-safety-digits', 'aria-label': 'Safety number' },
                    digitGroups(shown.digits, shown.groups).map((g) => h('span', null, g)),
                  ),
                  h(
                    'div',
                    { class: 'messages-qr-compare' },
                    shown.qrPng
                      ? h('img', {
                          class: 'qr',
                          alt: 'Safety number as a QR code',
                          src: `data:image/png;base64,${shown.qrPng}`,
                        })
                      : null,
                    compareByCode(vault, p, () =>
                      invoke('messages_safety', { vault, user: p.user }).then((next) => {
                        shown = next;
                        paint();
                      }),
                    ),
                  ),
                ),
                h(
                  'p',
                  {
                    class: shown.verified ? 'messages-verified' : 'muted',
                    dataset: { verified: String(shown.verified) },
                  },
                  shown.verified ? 'Verified' : 'Not verified',
                ),
              ]
            : h('p', { class: 'muted' }, 'No key of this person is known yet: exchange a message first.'),
          h(
            'div',
            { class: 'dialog-actions' },
            shown.known ? verify : null,
            h('button', { type: 'button', class: 'button', onClick: () => close() }, 'Close'),
          ),
        );
      };
      paint();
    },
    undefined,
  );
}

// Rooms ------------------------------------------------------------------------------------

// `choices` is null while the vault's people are still being read.
function peoplePicker(choices: MessagingPerson[] | null): { el: HTMLElement; chosen(): string[] } {
  const boxes = (choices ?? []).map((p) => ({ p, box: h('input', { type: 'checkbox', value: p.user }) }));
  const none = choices ? 'Nobody else is in this vault.' : 'Reading the vault’s people…';
  return {
    el: h(
      'fieldset',
      { class: 'messages-picker', 'aria-busy': choices ? undefined : 'true' },
      h('legend', { class: 'label' }, 'People'),
      boxes.length
        ? boxes.map(({ p, box }) => h('label', { class: 'choice' }, box, ` ${personName(p.user, current().people)}`))
        : h('p', { class: 'muted' }, none),
    ),
    chosen: () => boxes.filter(({ box }) => box.checked).map(({ p }) => p.user),
  };
}

export async function newRoom(): Promise<void> {
  const vault = current().vault;
  if (!vault) return;
  const made = await openDialog<MessagingConversation | null>(
    'New room',
    ({ body, close }) => {
      const title = h('input', {
        class: 'input',
        type: 'text',
        name: 'title',
        'aria-label': 'Title',
        placeholder: 'Title',
        autofocus: true,
      });
      const others = (): MessagingPerson[] | null =>
        peopleRead(current()) ? current().people.filter((p) => p.user !== current().me) : null;
      let picker = peoplePicker(others());
      const problem = h('p', { class: 'error-text', role: 'alert' });
      // Opened before the screen's first read of the vault: the picker fills once it is in.
      if (!others()) {
        loadVault().then(
          () => {
            const next = peoplePicker(others() ?? []);
            picker.el.replaceWith(next.el);
            picker = next;
          },
          (err) => {
            picker.el.removeAttribute('aria-busy');
            replace(
              picker.el,
              h('legend', { class: 'label' }, 'People'),
              h('p', { class: 'error-text' }, errorText(err)),
            );
          },
        );
      }
      const form = h(
        'form',
        null,
        h('label', { class: 'label' }, 'Title', title),
        picker.el,
        h('p', { class: 'hint' }, 'People who join later see the room from when they join.'),
        problem,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Cancel'),
          h('button', { type: 'submit', class: 'button primary' }, 'Create'),
        ),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const members = picker.chosen();
        if (!title.value.trim()) return void (problem.textContent = 'Give the room a title.');
        if (!members.length) return void (problem.textContent = 'Pick at least one person.');
        invoke('messages_room_create', { vault, title: title.value.trim(), members, history: 'from_now' }).then(
          close,
          (err) => {
            problem.textContent = errorText(err);
          },
        );
      });
      body.append(form);
    },
    null,
  );
  if (!made) return;
  await loadVault();
  open(made.id);
}

export async function manageRoom(c: MessagingConversation): Promise<void> {
  const vault = current().vault;
  if (!vault) return;
  const args = { vault, conversation: c.id };
  await openDialog<void>(
    `Room · ${c.title}`,
    ({ body, close }) => {
      const problem = h('p', { class: 'error-text', role: 'alert' });
      const run = (work: Promise<unknown>): void => {
        problem.textContent = '';
        work
          .then(() => loadVault(['conversation']))
          .then(() => {
            const now = current().conversations.find((x) => x.id === c.id);
            if (now) c = now;
            paint();
          })
          .catch((err) => (problem.textContent = errorText(err)));
      };
      const paint = (): void => {
        // The heading is the dialog's own, outside the body: it follows a rename too.
        const heading = body.parentElement?.querySelector('.dialog-title');
        if (heading) heading.textContent = `Room · ${c.title}`;
        const title = h('input', { class: 'input', type: 'text', value: c.title, 'aria-label': 'Title' });
        const rename = h('form', { class: 'row' }, title, h('button', { type: 'submit', class: 'button' }, 'Rename'));
        rename.addEventListener('submit', (e) => {
          e.preventDefault();
          if (title.value.trim() && title.value.trim() !== c.title)
            run(invoke('messages_room_rename', { ...args, title: title.value.trim() }));
        });
        const members = h(
          'ul',
          { class: 'list messages-members' },
          c.members.map((m) => {
            const role = h(
              'select',
              { class: 'input input-small', 'aria-label': `Role of ${personName(m.user, current().people)}` },
              h('option', { value: 'admin' }, 'Admin'),
              h('option', { value: 'member' }, 'Member'),
            );
            role.value = m.role === 'admin' ? 'admin' : 'member';
            role.addEventListener('change', () =>
              run(invoke('messages_room_role', { ...args, user: m.user, role: role.value })),
            );
            return h(
              'li',
              { dataset: { user: m.user } },
              h('span', { class: 'grow' }, m.user === current().me ? 'You' : personName(m.user, current().people)),
              role,
              m.user === current().me
                ? null
                : h(
                    'button',
                    {
                      type: 'button',
                      class: 'button input-small',
                      onClick: () => run(invoke('messages_room_remove', { ...args, user: m.user })),
                    },
                    'Remove',
                  ),
            );
          }),
        );
        const outside = current().people.filter((p) => !c.members.some((m) => m.user === p.user));
        const picker = peoplePicker(outside);
        const add = h('button', { type: 'button', class: 'button' }, 'Add');
        add.addEventListener('click', () => {
          const users = picker.chosen();
          if (users.length) run(invoke('messages_room_add', { ...args, users, history: 'from_now' }));
        });
        const remove = h('button', { type: 'button', class: 'button danger' }, 'Delete the room');
        remove.addEventListener('click', () => {
          void confirmDialog({
            title: 'Delete the room',
            message: `“${c.title}” and its messages go for everyone in it.`,
            confirm: 'Delete',
            danger: true,
          }).then((sure) => {
            if (!sure) return;
            invoke('messages_room_delete', args).then(
              () => {
                close();
                return roomGone(c.id);
              },
              (err) => (problem.textContent = errorText(err)),
            );
          });
        });
        replace(
          body,
          rename,
          h('h3', null, 'Members'),
          members,
          outside.length ? [picker.el, add] : null,
          problem,
          h(
            'div',
            { class: 'dialog-actions' },
            remove,
            h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Close'),
          ),
        );
      };
      paint();
    },
    undefined,
    { wide: true },
  );
}

// Notifications ----------------------------------------------------------------------------

export function notificationControls(): HTMLElement {
  const level = h(
    'select',
    { class: 'input input-small messages-level', 'aria-label': 'Notify me of' },
    h('option', { value: 'all' }, 'Every message'),
    h('option', { value: 'mentions' }, 'Mentions and direct messages'),
    h('option', { value: 'none' }, 'Nothing'),
  );
  const push = h('p', { class: 'muted messages-push' });
  const vault = current().vault;
  if (vault) {
    invoke('notify_level_get', { vault }).then(
      (got) => (level.value = got.level),
      (e) => reportError(e, 'Notifications'),
    );
    level.addEventListener('change', () => {
      invoke('notify_level_set', { vault, level: level.value }).catch((e) => reportError(e, 'Notifications'));
    });
  } else {
    level.disabled = true;
  }
  invoke('push_status', {}).then(
    (s) => {
      const servers = (s.servers ?? []).map(
        (x) => `${x.name}: ${x.error ? `not registered (${x.error})` : x.registered ? 'registered' : 'not registered'}`,
      );
      push.textContent = s.available
        ? `Push through ${s.transport ?? '?'}${servers.length ? ` · ${servers.join(' · ')}` : ''}`
        : 'No push on this device: notifications come while the program runs.';
    },
    () => (push.textContent = ''),
  );
  return h('div', { class: 'messages-notify' }, h('label', { class: 'label' }, 'Notify me of', level), push);
}
