// The first start, shown while `onboarded` is false: an identity (new, restored from its
// phrase, or linked from another device), a server joined by a link, a first vault (new
// from a template, or a copy of one the account already has), then `onboarded` is set.
// Every step may be left for later except the identity, which the others need.
import { CommandError, invoke } from '../client';
import type { CommandArgs, VaultInfo } from '../commands.gen';
import { h, replace, uid, type Child } from '../dom';
import { errorText, reportError } from '../errors';
import { loadQr } from '../lazy';
import { settle } from '../shell';
import { updateSettings } from '../state';
import { userName, visibleName } from '../names';
import { createVault, field, folderChoice, keepCopy, keepCopyOfNew, templateChoice } from '../shell/new_vault';

type Step = 'identity' | 'server' | 'vault' | 'done';
const stepTitles: [Step, string][] = [
  ['identity', 'Identity'],
  ['server', 'Server'],
  ['vault', 'Vault'],
];

// A form's failure, shown in the form beside what the user typed (which stays).
function errorLine(): { el: HTMLElement; show(error: unknown): void; clear(): void } {
  const el = h('p', { class: 'error-text', role: 'alert', hidden: true });
  return {
    el,
    show(error) {
      el.hidden = false;
      el.textContent = errorText(error, { code: true });
    },
    clear() {
      el.hidden = true;
      el.textContent = '';
    },
  };
}

// Two different places in a phrase of `count` words, at random, in order: the check asks for
// those words back.
export function pickWords(count: number, random: () => number = secureRandom): [number, number] {
  const first = Math.floor(random() * count);
  let second = Math.floor(random() * (count - 1));
  if (second >= first) second += 1;
  return first < second ? [first, second] : [second, first];
}

function secureRandom(): number {
  const [n] = crypto.getRandomValues(new Uint32Array(1));
  return n! / 2 ** 32;
}

// Runs the action with the button disabled; failures go to the error line.
async function busy(
  button: HTMLButtonElement,
  errors: ReturnType<typeof errorLine>,
  action: () => Promise<void>,
): Promise<void> {
  errors.clear();
  button.disabled = true;
  try {
    await action();
  } catch (error) {
    errors.show(error);
  } finally {
    button.disabled = false;
  }
}

export function runWelcome(root: HTMLElement): Promise<void> {
  return new Promise((resolve) => {
    settle(root);
    const body = h('div', { class: 'welcome-body' });
    const steps = h('ol', { class: 'welcome-steps', 'aria-label': 'Steps' });
    replace(
      root,
      h(
        'main',
        { class: 'welcome', 'aria-labelledby': 'welcome-title' },
        h('h1', { id: 'welcome-title', class: 'welcome-title' }, 'Welcome to Nimbrel'),
        h('p', { class: 'muted' }, 'Your notes in plain files on your devices, kept in step through your server.'),
        steps,
        body,
      ),
    );
    let deviceName = 'My computer';
    let server: string | null = null;

    const show = (step: Step, title: string, ...content: Child[]): void => {
      replace(
        steps,
        stepTitles.map(([s, t]) => h('li', { 'aria-current': s === step ? 'step' : undefined }, t)),
      );
      replace(
        body,
        h(
          'section',
          { class: 'welcome-step', dataset: { step }, 'aria-labelledby': 'step-title' },
          h('h2', { id: 'step-title' }, title),
          ...content,
        ),
      );
      body.querySelector<HTMLElement>('[autofocus]')?.focus();
    };

    const finish = async (): Promise<void> => {
      await updateSettings({ onboarded: true });
      resolve();
    };

    const choice = (title: string, detail: string, run: () => void, name: string): HTMLElement =>
      h(
        'button',
        { type: 'button', class: 'choice', dataset: { choice: name }, onClick: run },
        h('strong', null, title),
        h('span', { class: 'muted' }, detail),
      );

    // Identity ---------------------------------------------------------------------------

    const identityChoices = (): void => {
      show(
        'identity',
        'Who are you?',
        h('p', null, 'Your identity is a key made from a phrase of words. Your devices share it; nobody else has it.'),
        h(
          'div',
          { class: 'choices' },
          choice('Create a new identity', 'For your first device.', createIdentity, 'create'),
          choice(
            'Restore from your phrase',
            'You have written down the words of an identity.',
            restoreIdentity,
            'restore',
          ),
          choice('Link from another device', 'Another device of yours shows a link or a QR code.', linkDevice, 'link'),
        ),
      );
    };

    const nameInput = (): HTMLInputElement => {
      const input = h('input', { class: 'input', type: 'text', value: deviceName, autocomplete: 'off' });
      input.addEventListener('input', () => (deviceName = input.value.trim()));
      return input;
    };

    const back = (to: () => void): HTMLElement => h('button', { type: 'button', class: 'button', onClick: to }, 'Back');

    const createIdentity = (): void => {
      const errors = errorLine();
      const go = h('button', { type: 'submit', class: 'button primary' }, 'Create identity');
      const form = h(
        'form',
        null,
        field('Name of this device', nameInput(), 'Shown to you on your other devices.'),
        errors.el,
        h('div', { class: 'row' }, back(identityChoices), go),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        void busy(go, errors, async () => {
          if (!deviceName) throw new Error('Give this device a name.');
          const made = await invoke('identity_create', { deviceName });
          showPhrase(made.phrase);
        });
      });
      show('identity', 'Create a new identity', form);
      form.querySelector('input')?.focus();
    };

    // The phrase is shown this once; two of its words typed back show it was written down.
    const showPhrase = (phrase: string): void => {
      const words = phrase.trim().split(/\s+/);
      const picks = pickWords(words.length);
      const errors = errorLine();
      const inputs = picks.map((i) => {
        const input = h('input', {
          class: 'input',
          type: 'text',
          autocomplete: 'off',
          spellcheck: 'false',
          dataset: { word: String(i + 1) },
        });
        return { i, input };
      });
      const go = h('button', { type: 'submit', class: 'button primary' }, 'Continue');
      const form = h(
        'form',
        null,
        h(
          'p',
          null,
          'Write these words down, in order, and keep them safe. They are the only way to restore your identity on a new device. While this device holds your identity, Settings can show them again (Show identity phrase).',
        ),
        h(
          'ol',
          { class: 'phrase', 'aria-label': 'Recovery phrase' },
          words.map((w) => h('li', null, w)),
        ),
        h('p', null, 'To be sure you have them, type two of them:'),
        inputs.map(({ i, input }) => field(`Word ${i + 1}`, input)),
        errors.el,
        h('div', { class: 'row' }, go),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        errors.clear();
        const wrong = inputs.filter(({ i, input }) => input.value.trim().toLowerCase() !== words[i]!.toLowerCase());
        if (wrong.length) {
          errors.show(
            new Error(`Word ${wrong.map(({ i }) => i + 1).join(' and ')} does not match. Look at the phrase again.`),
          );
          return;
        }
        serverStep();
      });
      show('identity', 'Your recovery phrase', form);
    };

    const restoreIdentity = (): void => {
      const errors = errorLine();
      const phrase = h('textarea', { class: 'input', rows: '3', autocomplete: 'off', spellcheck: 'false' });
      const url = h('input', { class: 'input', type: 'url', placeholder: 'https://notes.example.org' });
      const keep = h('input', { type: 'checkbox', id: uid('keep') });
      const keepRow = h(
        'div',
        { class: 'field', hidden: true },
        keep,
        h('label', { for: keep.id }, ' Go on without the account list'),
      );
      const go = h('button', { type: 'submit', class: 'button primary' }, 'Restore');
      const form = h(
        'form',
        null,
        field('Your recovery phrase', phrase),
        field('Name of this device', nameInput()),
        field(
          'Server (optional)',
          url,
          'Where your list of servers and vaults is kept, if the phrase alone does not find it.',
        ),
        keepRow,
        errors.el,
        h('div', { class: 'row' }, back(identityChoices), go),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        void busy(go, errors, async () => {
          const args: CommandArgs<'identity_restore'> = { phrase: phrase.value, deviceName };
          if (url.value.trim()) args.server = url.value.trim();
          if (keep.checked) args.keepAnyway = true;
          let restored;
          try {
            restored = await invoke('identity_restore', args);
          } catch (error) {
            // Without an account list the user may still go on with the identity alone.
            if (error instanceof CommandError && error.code === 'not_found') keepRow.hidden = false;
            throw error;
          }
          // No account list found, and nothing kept: the user gives its server or goes on without it.
          if (restored.needsServer) {
            keepRow.hidden = false;
            throw new Error(
              'No list of your servers and vaults was found for this phrase. Give the server that keeps it, or go on without it.',
            );
          }
          phrase.value = '';
          await afterJoin();
        });
      });
      show('identity', 'Restore your identity', form);
      phrase.focus();
    };

    const linkDevice = (): void => {
      const errors = errorLine();
      const text = h('textarea', {
        class: 'input',
        rows: '3',
        autocomplete: 'off',
        spellcheck: 'false',
        placeholder: 'Paste the link shown on your other device',
      });
      const drop = h(
        'div',
        { class: 'drop-zone', tabindex: '0', role: 'button', 'aria-label': 'Drop or paste an image of the QR code' },
        'Drop or paste an image of the QR code here',
      );
      const readImage = async (file: Blob): Promise<void> => {
        errors.clear();
        const qr = await loadQr();
        const found = await qr.decode(file);
        if (!found) throw new Error('No QR code could be read from that image.');
        text.value = found;
      };
      const images = (list: FileList | DataTransferItemList | null | undefined): Blob[] => {
        const out: Blob[] = [];
        if (!list) return out;
        for (const item of Array.from(list as ArrayLike<File | DataTransferItem>)) {
          const file = item instanceof File ? item : item.kind === 'file' ? item.getAsFile() : null;
          if (file && file.type.startsWith('image/')) out.push(file);
        }
        return out;
      };
      drop.addEventListener('dragover', (e) => {
        e.preventDefault();
        drop.classList.add('over');
      });
      drop.addEventListener('dragleave', () => drop.classList.remove('over'));
      drop.addEventListener('drop', (e) => {
        e.preventDefault();
        drop.classList.remove('over');
        const [image] = images(e.dataTransfer?.files);
        if (image) readImage(image).catch((error) => errors.show(error));
      });
      const paste = (e: ClipboardEvent): void => {
        const [image] = images(e.clipboardData?.items);
        if (!image) return;
        e.preventDefault();
        readImage(image).catch((error) => errors.show(error));
      };
      drop.addEventListener('paste', paste);
      text.addEventListener('paste', paste);
      const go = h('button', { type: 'submit', class: 'button primary' }, 'Next');
      const form = h(
        'form',
        null,
        h('p', null, 'On your other device, open Settings, then Devices, and choose to link a device.'),
        field('The link', text),
        drop,
        field('Name of this device', nameInput()),
        errors.el,
        h('div', { class: 'row' }, back(identityChoices), go),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        void busy(go, errors, async () => {
          const payload = text.value.trim();
          if (!payload) throw new Error('Paste the link, or an image of the QR code.');
          const seen = await invoke('device_link_fingerprint', { payload });
          compareFingerprint(payload, seen.fingerprint, seen.server);
        });
      });
      show('identity', 'Link from another device', form);
      text.focus();
    };

    const compareFingerprint = (payload: string, fingerprint: string, linkServer: string): void => {
      const errors = errorLine();
      const go = h('button', { type: 'button', class: 'button primary' }, 'Go on');
      go.addEventListener('click', () => {
        void busy(go, errors, async () => {
          await invoke('device_link_scan', { payload, deviceName });
          server = linkServer;
          await afterJoin();
        });
      });
      show(
        'identity',
        'Compare the link code',
        h('p', null, 'This device’s link code:'),
        h('p', { class: 'fingerprint', 'aria-label': 'Link code to compare' }, fingerprint),
        h(
          'p',
          null,
          'Go on, and your other device shows its link code too. Link there only if the two are the same; this device waits for it.',
        ),
        h('p', { class: 'muted' }, 'Server: ', linkServer),
        errors.el,
        h('div', { class: 'row' }, back(linkDevice), go),
      );
      go.focus();
    };

    // Server -----------------------------------------------------------------------------

    const serverStep = (): void => {
      const errors = errorLine();
      const link = h('input', {
        class: 'input',
        type: 'text',
        autocomplete: 'off',
        spellcheck: 'false',
        placeholder: 'https://notes.example.org/enroll/…',
      });
      const username = h('input', { class: 'input', type: 'text', autocomplete: 'username' });
      const userField = field('Your user name on that server', username);
      const offer = h('div', { class: 'offer', 'aria-live': 'polite' });
      const go = h('button', { type: 'submit', class: 'button primary' }, 'Join');
      const skip = h(
        'button',
        { type: 'button', class: 'button', onClick: () => void attemptFinish(errors) },
        'Not now',
      );
      const peek = async (): Promise<void> => {
        replace(offer);
        const text = link.value.trim();
        if (!/\/join\/|^nimbrel:\/\//.test(text)) return;
        const seen = await invoke('invite_peek', { link: text });
        const lines: Child[] = [h('strong', null, 'Invitation')];
        // The sender by the name people know; its whole id, server and all, in the tooltip.
        if (typeof seen.from === 'string')
          lines.push(
            h(
              'div',
              null,
              'From: ',
              h('span', { class: 'invite-from', title: visibleName(seen.from) }, userName(seen.from)),
            ),
          );
        for (const [key, label] of [
          ['vaultName', 'Vault'],
          ['role', 'Role'],
          ['server', 'Server'],
        ] as const) {
          if (typeof seen[key] === 'string') lines.push(h('div', null, `${label}: `, visibleName(String(seen[key]))));
        }
        replace(offer, h('div', { class: 'notice' }, lines));
      };
      link.addEventListener('change', () => void peek().catch((e) => errors.show(e)));
      const form = h(
        'form',
        null,
        h(
          'p',
          null,
          'Paste the enrolment or invitation link your server gave you. Or log in to a server this identity already uses.',
        ),
        field('Link', link),
        userField,
        offer,
        errors.el,
        h('div', { class: 'row' }, skip, go),
        h('details', { class: 'field' }, h('summary', null, 'Log in to a server you already use'), loginForm()),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        void busy(go, errors, async () => {
          const args: CommandArgs<'server_enroll'> = { link: link.value.trim() };
          if (username.value.trim()) args.username = username.value.trim();
          const joined = await invoke('server_enroll', args);
          server = joined.url;
          await vaultStep();
        });
      });
      show('server', 'Join your server', form);
      link.focus();
    };

    const loginForm = (): HTMLElement => {
      const errors = errorLine();
      const url = h('input', { class: 'input', type: 'url', placeholder: 'https://notes.example.org' });
      const go = h('button', { type: 'button', class: 'button' }, 'Log in');
      go.addEventListener('click', () => {
        void busy(go, errors, async () => {
          const joined = await invoke('server_login', { url: url.value.trim() });
          server = joined.url;
          await vaultStep();
        });
      });
      return h('div', null, field('Server address', url), errors.el, go);
    };

    // After a restore or a link the account may already have servers and vaults.
    const afterJoin = async (): Promise<void> => {
      const servers = await invoke('servers_list', {});
      if (!server && servers[0]) server = servers[0].url;
      if (server) await vaultStep();
      else serverStep();
    };

    // Vault ------------------------------------------------------------------------------

    const vaultStep = async (): Promise<void> => {
      const [list, templates] = await Promise.all([invoke('vaults_list', {}), invoke('template_list', {})]);
      const errors = errorLine();
      const existing = list.filter((v) => v.mode !== 'copy');
      const copies = list.filter((v) => v.mode === 'copy');
      const folder = folderChoice((error) => errors.show(error));
      const kept = async (vault: string): Promise<void> => {
        await keepCopy(vault, folder.path());
        await finish();
      };

      const existingList = existing.length
        ? h(
            'ul',
            { class: 'list', 'aria-label': 'Your vaults' },
            existing.map((v) => {
              const button = h('button', { type: 'button', class: 'button primary' }, 'Keep a copy here');
              button.addEventListener('click', () => void busy(button, errors, () => kept(v.id)));
              return h(
                'li',
                null,
                h(
                  'span',
                  { class: 'grow' },
                  h('strong', null, visibleName(String(v.name ?? v.id))),
                  h('span', { class: 'muted' }, ` · ${v.role}`),
                ),
                button,
              );
            }),
          )
        : null;

      const name = h('input', { class: 'input', type: 'text', value: 'Notes' });
      const template = templateChoice(templates);
      let made: VaultInfo | null = null;
      const create = h('button', { type: 'submit', class: 'button primary' }, 'Create vault');
      const createForm = h(
        'form',
        null,
        h('h3', null, 'Start a new vault'),
        field('Name', name),
        template.el,
        h('div', { class: 'row' }, create),
      );
      createForm.addEventListener('submit', (e) => {
        e.preventDefault();
        void busy(create, errors, async () => {
          // Made already when only its copy failed: a second try keeps the copy alone.
          made ??= await createVault(server, name.value, template.value());
          name.disabled = template.select.disabled = true;
          await keepCopyOfNew(made, folder.path());
          await finish();
        });
      });
      const done = h(
        'button',
        { type: 'button', class: 'button', onClick: () => void attemptFinish(errors) },
        copies.length ? 'Done' : 'Not now',
      );
      show(
        'vault',
        'Your first vault',
        copies.length
          ? h('p', null, `This device already keeps ${copies.length === 1 ? 'a copy' : `${copies.length} copies`}.`)
          : null,
        existingList ? h('div', null, h('h3', null, 'Keep a copy of a vault you have'), existingList) : null,
        folder.el,
        createForm,
        errors.el,
        h('div', { class: 'row' }, done),
      );
    };

    const attemptFinish = async (errors: ReturnType<typeof errorLine>): Promise<void> => {
      try {
        await finish();
      } catch (error) {
        errors.show(error);
      }
    };

    // Start where this device stands: an identity made earlier skips its step.
    invoke('identity_status', {})
      .then(async (status) => {
        if (!status.exists) return identityChoices();
        if (status.deviceName) deviceName = status.deviceName;
        const servers = await invoke('servers_list', {});
        if (servers[0]) {
          server = servers[0].url;
          await vaultStep();
        } else {
          serverStep();
        }
      })
      .catch((error) => {
        reportError(error, 'Starting the welcome');
        identityChoices();
      });
  });
}
