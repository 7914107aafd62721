// Model set-up: the model providers of this device and of each server, added and changed in a
// form whose key field is a password field (the key goes to providers_put and nowhere else),
// tested with the latency or the error shown, signed out and deleted.
import './providers.css';
import { invoke } from '../client';
import { h, replace, uid, type Child } from '../dom';
import { errorText, reportError } from '../errors';
import { confirmDialog, notify, openDialog, registerScreen } from '../shell';
import { openSignin } from '../signin';
import type { ProviderView } from '../commands.gen';
import { adapters, checkForm, describe, testText, type ProviderForm } from './model';
import { visibleName } from '../names';

interface Place {
  server?: string; // absent: this device
  title: string;
}

const placeArgs = (p: Place): { server?: string } => (p.server ? { server: p.server } : {});

// The form in a dialog; answers whether a provider was saved.
function editProvider(place: Place, older: ProviderView | null): Promise<boolean> {
  return openDialog<boolean>(
    older ? `Change ${older.id}` : `Add a model provider · ${place.title}`,
    ({ body, close }) => {
      const field = (label: string, control: HTMLElement, hint?: string): HTMLElement => {
        const id = uid('provider');
        control.id = id;
        return h(
          'div',
          { class: 'field' },
          h('label', { for: id, class: 'label' }, label),
          control,
          hint ? h('p', { class: 'hint' }, hint) : null,
        );
      };
      const id = h('input', {
        class: 'input',
        type: 'text',
        name: 'id',
        value: older?.id ?? '',
        autocomplete: 'off',
        spellcheck: 'false',
        disabled: !!older,
      });
      const adapter = h(
        'select',
        { class: 'input', name: 'adapter' },
        adapters.map((a) => h('option', { value: a.id }, a.label)),
      );
      adapter.value = older?.adapter && adapters.some((a) => a.id === older.adapter) ? older.adapter : 'openai';
      const kind = h(
        'select',
        { class: 'input', name: 'kind' },
        h('option', { value: 'chat' }, 'Chat'),
        h('option', { value: 'embedding' }, 'Embeddings'),
      );
      kind.value = older?.kind === 'embedding' ? 'embedding' : 'chat';
      const baseUrl = h('input', {
        class: 'input',
        type: 'url',
        name: 'baseUrl',
        value: older?.baseUrl ?? '',
        placeholder: 'The adapter’s own address when empty',
        spellcheck: 'false',
      });
      const model = h('input', {
        class: 'input',
        type: 'text',
        name: 'defaultModel',
        value: older?.defaultModel ?? '',
        spellcheck: 'false',
      });
      // Never filled in: a stored key is not read back.
      const key = h('input', {
        class: 'input',
        type: 'password',
        name: 'apiKey',
        autocomplete: 'new-password',
        spellcheck: 'false',
      });
      const forget = h('input', { type: 'checkbox', name: 'forgetKey' });
      const problem = h('p', { class: 'error-text', role: 'alert' });
      const save = h('button', { type: 'submit', class: 'button primary' }, 'Save');
      const controls: Record<string, HTMLElement> = { id, adapter, kind, baseUrl, defaultModel: model, apiKey: key };
      const form = h(
        'form',
        { class: 'provider-form', autocomplete: 'off' },
        field('Id', id, older ? undefined : 'How the assistant’s model menu names it, e.g. “work-model”.'),
        field('Adapter', adapter),
        field('Used for', kind),
        field('Address', baseUrl),
        field('Model', model),
        field(
          'Key',
          key,
          older?.hasKey ? 'A key is stored. Leave this empty to keep it.' : 'Leave empty for a model that needs none.',
        ),
        older?.hasKey ? h('label', { class: 'choice' }, forget, ' Remove the stored key') : null,
        problem,
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close(false) }, 'Cancel'),
          save,
        ),
      );
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const values: ProviderForm = {
          id: id.value,
          adapter: adapter.value,
          kind: kind.value,
          baseUrl: baseUrl.value,
          defaultModel: model.value,
          apiKey: key.value,
          forgetKey: forget.checked,
        };
        const checked = checkForm(values);
        if (!checked.ok) {
          problem.textContent = checked.message;
          controls[checked.field]?.focus();
          return;
        }
        save.disabled = true;
        invoke('providers_put', { ...placeArgs(place), ...checked.args }).then(
          () => {
            key.value = '';
            close(true);
          },
          (error) => {
            save.disabled = false;
            problem.textContent = errorText(error, { code: true });
          },
        );
      });
      body.append(form);
    },
    false,
  );
}

type Act = (label: string, run: () => Promise<void>, kind?: string) => HTMLButtonElement;

// What only a server's provider has: its sign-in, and signing out of it.
function serverActions(server: string, p: ProviderView, act: Act): HTMLButtonElement[] {
  return [
    act('Sign in…', () => openSignin(server, p.id), 'provider-signin'),
    act('End sign-in', async () => {
      const sure = await confirmDialog({
        title: `End the sign-in of ${p.id}`,
        message: `The server stops any sign-in of ${p.id} that is under way there.`,
        confirm: 'End sign-in',
      });
      if (!sure) return;
      await invoke('signin_end', { server, id: p.id });
      notify(`Ended the sign-in of ${p.id}`);
    }),
    act('Sign out', async () => {
      await invoke('providers_logout', { server, id: p.id });
      notify(`Signed out of ${p.id}`);
    }),
  ];
}

function providerRow(place: Place, p: ProviderView, reload: () => void): HTMLElement {
  const server = place.server;
  const result = h('span', { class: 'provider-test', 'aria-live': 'polite' });
  const act: Act = (label, run, kind = '') => {
    const b = h('button', { type: 'button', class: `button ${kind}`.trim() }, label);
    b.addEventListener('click', () => {
      b.disabled = true;
      run()
        .catch((e) => reportError(e, label))
        .finally(() => {
          b.disabled = false;
        });
    });
    return b;
  };
  return h(
    'li',
    { class: 'provider', dataset: { provider: p.id } },
    h(
      'div',
      { class: 'grow' },
      h('strong', { class: 'provider-id' }, p.id),
      h('div', { class: 'muted provider-about' }, describe(p)),
      result,
    ),
    act('Test', async () => {
      result.dataset.state = 'running';
      result.textContent = 'Testing…';
      try {
        const answer = await invoke('providers_test', { ...placeArgs(place), id: p.id });
        const shown = testText(answer);
        result.dataset.state = shown.ok ? 'ok' : 'failed';
        // A model's name is one word to the eye even with a hyphen in it.
        const model = answer.model ? `(${answer.model})` : '';
        const at = model ? shown.text.indexOf(model) : -1;
        if (at < 0) result.textContent = shown.text;
        else
          result.replaceChildren(
            shown.text.slice(0, at),
            h('span', { class: 'provider-model' }, model),
            shown.text.slice(at + model.length),
          );
      } catch (error) {
        result.dataset.state = 'failed';
        result.textContent = `Failed: ${errorText(error, { code: true })}`;
      }
    }),
    act('Change', async () => {
      if (await editProvider(place, p)) reload();
    }),
    ...(server ? serverActions(server, p, act) : []),
    act(
      'Delete',
      async () => {
        const sure = await confirmDialog({
          title: `Delete ${p.id}`,
          message: `Conversations using ${p.id} can no longer send until they use another model.`,
          confirm: 'Delete',
          danger: true,
        });
        if (!sure) return;
        await invoke('providers_delete', { ...placeArgs(place), id: p.id });
        reload();
      },
      'danger',
    ),
  );
}

function placeSection(place: Place): HTMLElement {
  const list = h('ul', { class: 'list provider-list', 'aria-label': `Providers · ${place.title}` });
  const add = h('button', { type: 'button', class: 'button primary provider-add' }, 'Add a provider');
  let loaded = false;
  const load = (): void => {
    // Only the first load shows it: a reload keeps the rows until the new ones are there.
    if (!loaded) replace(list, h('li', { class: 'muted' }, 'Loading…'));
    loaded = true;
    invoke('providers_list', placeArgs(place)).then(
      (found) => {
        replace(
          list,
          found.length
            ? found.map((p) => providerRow(place, p, load))
            : h('li', { class: 'muted' }, 'No providers yet'),
        );
      },
      (error) =>
        replace(
          list,
          h(
            'li',
            { class: 'error-text', role: 'alert' },
            errorText(error, { code: true }),
            ' ',
            h('button', { type: 'button', class: 'button', onClick: load }, 'Try again'),
          ),
        ),
    );
  };
  add.addEventListener('click', () => {
    void editProvider(place, null).then(
      (saved) => saved && load(),
      (e) => reportError(e, 'Adding a provider'),
    );
  });
  load();
  return h(
    'section',
    { class: 'settings-section', dataset: { place: place.server ?? 'device' } },
    h('h2', null, place.title),
    list,
    h('div', { class: 'row' }, add),
  );
}

function mount(el: HTMLElement): () => void {
  const servers = h('div', null);
  el.append(
    h(
      'div',
      { class: 'page-pad providers' },
      h('h1', { class: 'screen-title' }, 'Model set-up'),
      placeSection({ title: 'This device' }),
      servers,
    ),
  );
  invoke('servers_list', {}).then(
    (list) =>
      replace(
        servers,
        list.map((s): Child => placeSection({ server: s.url, title: `Server ${visibleName(s.name ?? s.url)}` })),
      ),
    (error) => reportError(error, 'Listing the servers'),
  );
  return () => undefined;
}

const modelIcon = ['M12 2l8 4.5v9L12 20l-8-4.5v-9z', 'M12 11l8-4.5', 'M12 11v9', 'M12 11L4 6.5'];

registerScreen({ id: 'providers', title: 'Model set-up', icon: modelIcon, order: 85, mount });
