// The settings screen: appearance, this device, servers and their devices, profiles and the
// identity, background sync and start at login, updates. What a server or another device
// says is shown as text; secrets (phrases, DAV passwords) only after a confirmation, once.
import { invoke } from '../client';
import type { AccountDevice, BackgroundState, CommandArgs, UpdateStatus } from '../commands.gen';
import { h, replace, uid, type Child } from '../dom';
import { attempt, errorText, reportError } from '../errors';
import { icons } from '../icons';
import { confirmDialog, notify, openDialog, promptDialog, registerAction, registerScreen } from '../shell';
import { settings, updateSettings, type Settings } from '../state';
import { layouts } from '../theme';
import { renderMarkdown } from '../markdown';
import { localTime, validUntil } from './expiry';
import { visibleName } from '../names';

type Json = Record<string, unknown>;
type UpdateArgs = CommandArgs<'updates_set'>;

const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

// Subscriptions made while a section is built, ended when the screen closes.
class Scope {
  private readonly stops: (() => void)[] = [];
  add(stop: () => void): void {
    this.stops.push(stop);
  }
  end(): void {
    for (const stop of this.stops.splice(0)) stop();
  }
}

function section(id: string, title: string, ...content: Child[]): HTMLElement {
  const titleId = `settings-${id}`;
  return h(
    'section',
    { class: 'settings-section', 'aria-labelledby': titleId, dataset: { section: id } },
    h('h2', { id: titleId }, title),
    ...content,
  );
}

// A section whose content comes from commands: shows "Loading…", then the content or the error
// with a way to try again.
function loaded(build: () => Promise<Child>): HTMLElement {
  const host = h('div', { class: 'loaded' }, h('p', { class: 'muted' }, 'Loading…'));
  const run = (): void => {
    build().then(
      (content) => replace(host, content),
      (error) =>
        replace(
          host,
          h('p', { class: 'error-text', role: 'alert' }, errorText(error, { code: true })),
          h('button', { type: 'button', class: 'button', onClick: run }, 'Try again'),
        ),
    );
  };
  run();
  (host as HTMLElement & { reload?: () => void }).reload = run;
  return host;
}

function reload(el: HTMLElement): void {
  (el.closest('.loaded') as (HTMLElement & { reload?: () => void }) | null)?.reload?.();
}

function button(text: string, run: (b: HTMLButtonElement) => Promise<void>, kind = ''): HTMLButtonElement {
  const b = h('button', { type: 'button', class: `button ${kind}`.trim() }, text);
  b.addEventListener('click', () => {
    b.disabled = true;
    run(b)
      .catch((error) => reportError(error, text))
      .finally(() => {
        b.disabled = false;
      });
  });
  return b;
}

// A secret shown once in a dialog, selectable, with nothing kept on the page afterwards.
function showSecret(title: string, intro: string, secret: string, words = false): Promise<void> {
  return openDialog<void>(
    title,
    ({ body, close }) => {
      body.append(
        h('p', null, intro),
        words
          ? h(
              'ol',
              { class: 'phrase', 'aria-label': title },
              secret.split(/\s+/).map((w) => h('li', null, w)),
            )
          : h('p', { class: 'fingerprint secret', 'aria-label': title }, secret),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button primary', onClick: () => close() }, 'Done'),
        ),
      );
    },
    undefined,
    { wide: words },
  );
}

// Appearance -----------------------------------------------------------------------------

function choice(scope: Scope, label: string, key: 'theme' | 'layout', options: [string, string][]): HTMLElement {
  const name = `setting-${key}`;
  const group = h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': label });
  for (const [value, text] of options) {
    const id = `${name}-${value}`;
    const input = h('input', { type: 'radio', name, id, value, class: 'segmented-input' });
    input.addEventListener('change', () => {
      if (input.checked) void attempt(() => updateSettings({ [key]: value } as Partial<Settings>), label);
    });
    group.append(input, h('label', { for: id, class: 'segmented-label' }, text));
  }
  const paint = (s: Settings): void => {
    for (const input of group.querySelectorAll<HTMLInputElement>('input')) input.checked = input.value === s[key];
  };
  paint(settings.get());
  scope.add(settings.subscribe(paint));
  return h('div', { class: 'field' }, h('span', { class: 'label' }, label), group);
}

function appearance(scope: Scope): HTMLElement {
  const size = h('input', {
    type: 'number',
    id: 'setting-font-size',
    class: 'input input-small',
    min: '10',
    max: '32',
    step: '1',
  });
  const paintSize = (s: Settings): void => {
    size.value = String(s.fontSize >= 10 && s.fontSize <= 32 ? s.fontSize : 16);
  };
  paintSize(settings.get());
  scope.add(settings.subscribe(paintSize));
  size.addEventListener('change', () => {
    const n = Number(size.value);
    if (Number.isInteger(n) && n >= 10 && n <= 32) void attempt(() => updateSettings({ fontSize: n }), 'Text size');
    else paintSize(settings.get());
  });
  const layoutNames: Record<string, string> = {
    'three-pane': 'Three panes',
    'two-pane': 'Two panes',
    'one-pane': 'Editor only',
  };
  return section(
    'appearance',
    'Appearance',
    choice(scope, 'Theme', 'theme', [
      ['light', 'Light'],
      ['dark', 'Dark'],
      ['system', 'System'],
    ]),
    h(
      'div',
      { class: 'field' },
      h('label', { for: 'setting-font-size', class: 'label' }, 'Text size'),
      size,
      h('p', { class: 'hint' }, 'In pixels, 10 to 32.'),
    ),
    choice(
      scope,
      'Layout of the notes',
      'layout',
      layouts.map((l) => [l, layoutNames[l] ?? l]),
    ),
  );
}

// This device ----------------------------------------------------------------------------

function thisDevice(): HTMLElement {
  return section(
    'device',
    'This device',
    loaded(async () => {
      const status = await invoke('identity_status', {});
      return h(
        'div',
        null,
        h(
          'div',
          { class: 'field' },
          h('span', { class: 'label' }, 'Device name'),
          h('span', { class: 'device-name' }, status.deviceName ?? '—'),
        ),
        h('p', { class: 'hint' }, 'The name is given when the identity is created, restored or linked on this device.'),
      );
    }),
  );
}

// Servers and devices --------------------------------------------------------------------

// The server marks the device that asks (`current`); an older server marks none, and then a
// device of this one's name may be this one.
// The server's list is passed on unchecked: an older server wraps it in {devices} and names
// the keys otherwise (deviceId, deviceName, thisDevice), so none of them is counted on.
type DeviceEntry = Partial<AccountDevice>;

function deviceList(answer: unknown): DeviceEntry[] {
  return (
    Array.isArray(answer)
      ? answer
      : Array.isArray((answer as Json)?.devices)
        ? ((answer as Json).devices as unknown[])
        : []
  ) as DeviceEntry[];
}

function devicesOf(server: string): HTMLElement {
  return loaded(async () => {
    const [answer, status] = await Promise.all([invoke('devices_list', { server }), invoke('identity_status', {})]);
    const list = deviceList(answer);
    if (!list.length) return h('p', { class: 'muted' }, 'No devices.');
    const anyMarked = list.some((d) => d.current === true || d.thisDevice === true);
    return h(
      'ul',
      { class: 'list device-list', 'aria-label': `Devices on ${server}` },
      list.map((d) => {
        const id = str(d.id ?? d.deviceId);
        const name = visibleName(str(d.name ?? d.deviceName ?? id));
        const current = d.current === true || d.thisDevice === true;
        const sameName = !anyMarked && status.deviceName !== undefined && str(d.name) === status.deviceName;
        const seen = str(d.lastSeen ?? d.lastSeenAt);
        return h(
          'li',
          { dataset: { device: id, current: current ? 'true' : 'false' } },
          h(
            'span',
            { class: 'grow' },
            h('strong', null, name),
            current ? ' ' : null,
            current ? h('span', { class: 'badge device-current' }, 'This device') : null,
            seen ? h('span', { class: 'muted' }, ` · last seen ${seen}`) : null,
          ),
          button('Calendar and contacts password', async () => {
            const ok = await confirmDialog({
              title: 'New password for calendar and contacts apps',
              message:
                'A new password for this device’s calendar and contacts apps (CalDAV and CardDAV) is made and shown once. An older one stops working.',
              confirm: 'Make password',
            });
            if (!ok) return;
            // The server's answer is passed on unchecked: an older one names the password otherwise.
            const token = await invoke('dav_token', { server, device: id });
            await showSecret(
              'Calendar and contacts password',
              'Enter it in your calendar or contacts app now; it is not shown again.',
              str(token.token ?? token.password ?? JSON.stringify(token)),
            );
          }),
          button(
            current ? 'Revoke this device' : 'Revoke',
            async (b) => {
              const ok = await confirmDialog({
                title: current ? 'Revoke the device you are using?' : `Revoke “${name}”?`,
                message: current
                  ? `This is the device you are using. Revoked, it is signed out of ${server} and stops syncing its vaults there until it joins again. The files already here stay.`
                  : sameName
                    ? `“${name}” has the name of this device and may be this one: revoked, it can no longer reach ${server} until it joins again.`
                    : `“${name}” will no longer reach ${server}. It keeps the files it has.`,
                confirm: current ? 'Revoke this device' : 'Revoke device',
                danger: true,
              });
              if (!ok) return;
              await invoke('device_revoke', { server, device: id });
              notify(current ? 'This device was revoked.' : `“${name}” was revoked.`);
              reload(b);
            },
            'danger',
          ),
        );
      }),
    );
  });
}

// The clipboard API where the page may use it, the selection's copy otherwise.
async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard) return await navigator.clipboard.writeText(text);
  } catch {
    // falls back below
  }
  const area = h('textarea', { class: 'visually-hidden', readonly: true }, text);
  document.body.append(area);
  area.select();
  const done = document.execCommand('copy');
  area.remove();
  if (!done) throw new Error('The link could not be copied: select it and copy it by hand.');
}

// The new device takes a moment to log in after the approval: the list is read again until
// it holds one device more, for a little while.
async function waitForNewDevice(server: string, before: number): Promise<void> {
  for (let i = 0; i < 40; i++) {
    const list = deviceList(await invoke('devices_list', { server }).catch(() => []));
    if (list.length > before) return;
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Shows the link (as a QR code and as text, with a copy button) for the new device to read.
// Once the new device has read it, both show the same link code; this side links the new
// device only when the person says they match.
async function linkDevice(server: string): Promise<boolean> {
  const link = await invoke('device_link_start', { server });
  const before = deviceList(await invoke('devices_list', { server }).catch(() => [])).length;
  let linked = false;
  await openDialog<void>(
    'Link a new device',
    ({ body, close }) => {
      const errors = h('p', { class: 'error-text', role: 'alert', hidden: true });
      const showError = (error: unknown): void => {
        errors.hidden = false;
        errors.textContent = errorText(error);
      };
      const copied = h('span', { class: 'muted link-copied', 'aria-live': 'polite' });
      const copy = h(
        'button',
        {
          type: 'button',
          class: 'button link-copy',
          onClick: () => {
            copyText(link.payload)
              .then(() => {
                copied.textContent = 'Copied.';
              })
              .catch(showError);
          },
        },
        'Copy the link',
      );
      const compare = h(
        'div',
        { class: 'link-compare', 'aria-live': 'polite' },
        h('p', { class: 'muted link-waiting' }, 'Waiting for the new device to read the link…'),
      );
      body.append(
        h(
          'p',
          null,
          'On the new device, choose “Link from another device” and read this QR code, or paste the link under it.',
        ),
        h('img', {
          class: 'qr',
          src: `data:image/png;base64,${link.qrPng}`,
          alt: 'QR code of the link',
          width: '220',
          height: '220',
        }),
        h(
          'div',
          { class: 'row' },
          h('p', { class: 'link-text grow', 'aria-label': 'The link' }, link.payload),
          copy,
          copied,
        ),
        link.expiresAt ? h('p', { class: 'hint link-expiry' }, validUntil(link.expiresAt)) : '',
        compare,
        errors,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close() }, 'Cancel'),
        ),
      );
      invoke('device_link_poll', { code: link.code })
        .then((scanned) => {
          const approve = h('button', { type: 'button', class: 'button primary link-approve' }, 'They match: link it');
          approve.addEventListener('click', () => {
            approve.disabled = true;
            errors.hidden = true;
            invoke('device_link_approve', { code: link.code, fingerprint: scanned.fingerprint })
              .then(() => {
                linked = true;
                notify('The new device is linked.');
                close();
              })
              .catch(showError)
              .finally(() => {
                approve.disabled = false;
              });
          });
          replace(
            compare,
            h('p', null, 'The new device shows its link code. Link it only if it is the same as this one:'),
            h('p', { class: 'fingerprint', 'aria-label': 'Link code to compare' }, scanned.fingerprint),
            h('div', { class: 'row' }, approve),
          );
          approve.focus();
        })
        .catch(showError);
    },
    undefined,
    { wide: true },
  );
  if (linked) await waitForNewDevice(server, before);
  return linked;
}

function servers(): HTMLElement {
  return section(
    'servers',
    'Servers and devices',
    loaded(async () => {
      const list = await invoke('servers_list', {});
      if (!list.length) return h('p', { class: 'muted' }, 'This device has joined no server.');
      return h(
        'div',
        null,
        list.map((s) => {
          const url = s.url;
          return h(
            'div',
            { class: 'server', dataset: { server: url } },
            h(
              'div',
              { class: 'row' },
              h(
                'h3',
                { class: 'grow' },
                visibleName(s.name || url),
                h('span', { class: 'muted' }, ` · ${url}`),
                s.username ? h('span', { class: 'muted' }, ` · ${s.username}`) : null,
                h('span', { class: 'muted server-status' }, ` · ${s.status}`),
              ),
              button(
                'Leave server',
                async (b) => {
                  const ok = await confirmDialog({
                    title: 'Leave this server?',
                    message: `This device signs out of ${url} and stops syncing its vaults. The files already here stay.`,
                    confirm: 'Leave server',
                    danger: true,
                  });
                  if (!ok) return;
                  await invoke('server_remove', { url });
                  reload(b);
                },
                'danger',
              ),
            ),
            h('h4', null, 'Devices of this account'),
            devicesOf(url),
            h(
              'div',
              { class: 'row field' },
              button('Link a new device…', async (b) => {
                await linkDevice(url);
                reload(b);
              }),
            ),
          );
        }),
      );
    }),
  );
}

// Profiles and the identity --------------------------------------------------------------

function profiles(): HTMLElement {
  return section(
    'profiles',
    'Profiles and identity',
    h('p', { class: 'hint' }, 'A profile is a separate identity on this device, with servers of its own.'),
    loaded(async () => {
      const list = await invoke('profile_list', {});
      return h(
        'div',
        null,
        h(
          'ul',
          { class: 'list', 'aria-label': 'Profiles' },
          list.map((p) => {
            const id = p.id;
            const own = p.phrase === 'own';
            const serversHeld = p.servers.length;
            return h(
              'li',
              { dataset: { profile: id } },
              h(
                'span',
                { class: 'grow' },
                h('strong', null, visibleName(p.name || id)),
                h('span', { class: 'muted' }, own ? ' · own phrase' : ' · the device identity'),
                h('span', { class: 'muted' }, ` · ${serversHeld} server${serversHeld === 1 ? '' : 's'}`),
              ),
              button('Show phrase', async () => {
                const ok = await confirmDialog({
                  title: 'Show the recovery phrase?',
                  message:
                    'Anyone who sees these words can take over this profile. Make sure nobody is watching your screen.',
                  confirm: 'Show phrase',
                });
                if (!ok) return;
                const phrase = await invoke('profile_phrase', { id });
                await showSecret('Recovery phrase', 'The words of this profile, in order:', phrase.phrase, true);
              }),
              button(
                'Remove',
                async (b) => {
                  const ok = await confirmDialog({
                    title: 'Remove this profile?',
                    message: `“${visibleName(p.name || id)}” and its keys are removed from this device. Without its phrase it cannot be restored.`,
                    confirm: 'Remove profile',
                    danger: true,
                  });
                  if (!ok) return;
                  await invoke('profile_remove', { id });
                  reload(b);
                },
                'danger',
              ),
            );
          }),
        ),
        h(
          'div',
          { class: 'row field' },
          button('New profile', async (b) => {
            const name = await promptDialog({ title: 'New profile', label: 'Name of the profile', confirm: 'Next' });
            if (!name?.trim()) return;
            const own = await confirmDialog({
              title: 'A phrase of its own?',
              message:
                'A profile may have an identity of its own, with its own recovery phrase, or share the identity of this device.',
              confirm: 'Its own phrase',
            });
            const made = await invoke('profile_create', { name: name.trim(), phrase: own ? 'own' : 'main' });
            if (typeof made.phrase === 'string') {
              await showSecret(
                'Recovery phrase of the new profile',
                'Write these words down; they are not shown again.',
                made.phrase,
                true,
              );
            }
            reload(b);
          }),
          button('Show identity phrase', async () => {
            const ok = await confirmDialog({
              title: 'Show the recovery phrase?',
              message:
                'Anyone who sees these words can take over your identity and read your vaults. Make sure nobody is watching your screen.',
              confirm: 'Show phrase',
            });
            if (!ok) return;
            const phrase = await invoke('identity_phrase', {});
            await showSecret('Recovery phrase', 'The words of your identity, in order:', phrase.phrase, true);
          }),
          button(
            'Reset identity…',
            async () => {
              const ok = await confirmDialog({
                title: 'Reset the identity of this device?',
                message: h(
                  'div',
                  null,
                  h(
                    'p',
                    null,
                    'The identity, its keys and the servers this device has joined are removed from this device. Your files stay on disk.',
                  ),
                  h('p', null, h('strong', null, 'Without the recovery phrase the identity cannot be restored.')),
                ),
                confirm: 'Reset identity',
                danger: true,
              });
              if (!ok) return;
              await invoke('identity_reset', {});
              await updateSettings({ onboarded: false });
              location.reload();
            },
            'danger',
          ),
        ),
      );
    }),
  );
}

// Background sync and start at login -----------------------------------------------------

function background(): HTMLElement {
  return section(
    'background',
    'Background sync',
    loaded(async () => {
      const state = await invoke('background_get', {});
      const host = h('div');
      const paint = (s: BackgroundState): void => {
        const autostart = h('input', {
          type: 'checkbox',
          id: uid('autostart'),
          checked: s.startAtLogin === true,
          disabled: s.startAtLoginAvailable === false,
        });
        autostart.addEventListener('change', () => {
          void attempt(
            async () => paint(await invoke('background_autostart', { enabled: autostart.checked })),
            'Start at login',
          ).then((r) => {
            if (r === undefined) autostart.checked = !autostart.checked;
          });
        });
        const paused = s.paused === true;
        const until = s.pausedUntil ?? '';
        replace(
          host,
          h(
            'p',
            null,
            h('span', { class: 'label' }, 'Sync'),
            paused ? (until ? `Paused until ${until}` : 'Paused') : s.label || 'Running',
          ),
          h(
            'div',
            { class: 'row' },
            paused
              ? button('Resume sync', async () => paint(await invoke('background_pause', { paused: false })), 'primary')
              : [
                  button('Pause for an hour', async () =>
                    paint(await invoke('background_pause', { paused: true, minutes: 60 })),
                  ),
                  button('Pause until resumed', async () => paint(await invoke('background_pause', { paused: true }))),
                ],
          ),
          h(
            'div',
            { class: 'field' },
            autostart,
            h('label', { for: autostart.id }, ' Start Nimbrel when I log in'),
            s.startAtLoginAvailable === false ? h('p', { class: 'hint' }, 'Not available on this system.') : null,
          ),
        );
      };
      paint(state);
      return host;
    }),
  );
}

// Updates --------------------------------------------------------------------------------

function updates(): HTMLElement {
  return section(
    'updates',
    'Updates',
    loaded(async () => {
      const host = h('div');
      // updates_set, updates_install and updates_back answer nothing: the status is read again.
      const again = async (): Promise<void> => paint(await invoke('updates_status', {}));
      const paint = (s: UpdateStatus): void => {
        const mode = h('select', { class: 'input input-medium', id: uid('update-mode') }, [
          h('option', { value: 'auto' }, 'Install updates by themselves'),
          h('option', { value: 'ask' }, 'Ask before installing'),
          h('option', { value: 'off' }, 'Do not look for updates'),
        ]);
        mode.value = s.mode;
        const channel = h('select', { class: 'input input-medium', id: uid('update-channel') }, [
          h('option', { value: 'stable' }, 'Stable'),
          h('option', { value: 'testing' }, 'Testing'),
        ]);
        channel.value = s.channel;
        // The two lists hold only the words updates_set takes.
        const set = (): void =>
          void attempt(async () => {
            await invoke('updates_set', {
              mode: mode.value as UpdateArgs['mode'],
              channel: channel.value as UpdateArgs['channel'],
            });
            await again();
          }, 'Update settings');
        mode.addEventListener('change', set);
        channel.addEventListener('change', set);
        const { available, whatsNew } = s;
        replace(
          host,
          h(
            'p',
            null,
            `This is version ${s.current}.`,
            s.lastCheck ? ` Last looked for updates on ${localTime(s.lastCheck)}.` : '',
          ),
          h('div', { class: 'field' }, h('label', { class: 'label', for: mode.id }, 'Updates'), mode),
          h('div', { class: 'field' }, h('label', { class: 'label', for: channel.id }, 'Channel'), channel),
          available
            ? h(
                'div',
                { class: 'notice' },
                h('strong', null, `Version ${available.version} is available`),
                available.notes ? h('div', { class: 'markdown' }, renderMarkdown(available.notes)) : null,
              )
            : null,
          s.heldBackBy?.length
            ? h('p', { class: 'hint' }, `Version ${s.heldBackVersion ?? ''} is held back: ${s.heldBackBy.join(',')}`)
            : null,
          s.instruction ? h('p', { class: 'hint' }, s.instruction) : null,
          s.notStarted
            ? h(
                'div',
                { class: 'notice' },
                h('strong', null, `${s.notStarted.charAt(0).toUpperCase()}${s.notStarted.slice(1)}.`),
              )
            : null,
          whatsNew
            ? h(
                'div',
                { class: 'notice' },
                h('strong', null, `New in ${whatsNew.version}`),
                h('div', { class: 'markdown' }, renderMarkdown(whatsNew.notes)),
              )
            : null,
          h(
            'div',
            { class: 'row' },
            button('Look for updates', async () => paint(await invoke('updates_check', {}))),
            available || s.ready
              ? button(
                  s.ready ? `Restart with ${s.ready}` : 'Install',
                  async () => {
                    await invoke('updates_install', { now: Boolean(s.ready) });
                    await again();
                  },
                  'primary',
                )
              : null,
            s.previous
              ? button(`Go back to ${s.previous}`, async () => {
                  const ok = await confirmDialog({
                    title: 'Go back?',
                    message: `Nimbrel restarts with version ${s.previous}.`,
                    confirm: 'Go back',
                  });
                  if (!ok) return;
                  await invoke('updates_back', {});
                  await again();
                })
              : null,
          ),
        );
      };
      await again();
      return host;
    }),
  );
}

registerScreen({
  id: 'settings',
  title: 'Settings',
  icon: icons.settings,
  keys: 'Mod-,',
  order: 90,
  mount(el) {
    const scope = new Scope();
    el.append(
      h(
        'div',
        { class: 'page-pad settings' },
        h('h1', { class: 'screen-title' }, 'Settings'),
        appearance(scope),
        thisDevice(),
        servers(),
        profiles(),
        background(),
        updates(),
      ),
    );
    return () => scope.end();
  },
});

for (const [theme, title] of [
  ['light', 'Use the light theme'],
  ['dark', 'Use the dark theme'],
  ['system', 'Follow the system theme'],
] as const) {
  registerAction({ id: `theme.${theme}`, title, run: async () => void (await updateSettings({ theme })) });
}
