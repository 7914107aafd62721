// Model set-up's data: the form's values checked and made into providers_put's arguments, and
// a test's answer in words. A key is only ever passed through, never kept or shown.
import type { CommandArgs, ProviderSettings, ProviderTest, ProviderView } from '../commands.gen';

// The adapters providers_put takes for a provider of this device.
export const adapters = [
  { id: 'openai', label: 'Chat completions API (openai)' },
  { id: 'anthropic', label: 'Messages API (anthropic)' },
];

export interface ProviderForm {
  id: string;
  adapter: string;
  kind: string; // "chat" or "embedding"
  baseUrl: string;
  defaultModel: string;
  apiKey: string; // "" keeps the stored key
  forgetKey: boolean;
}

// providers_put's arguments but the server, which the place adds.
export type Checked =
  | { ok: true; args: Omit<CommandArgs<'providers_put'>, 'server'> }
  | { ok: false; field: keyof ProviderForm; message: string };

const idPattern = /^[A-Za-z0-9._-]{1,64}$/;

export function checkForm(form: ProviderForm): Checked {
  const id = form.id.trim();
  if (!idPattern.test(id) || id === '.' || id === '..') {
    return { ok: false, field: 'id', message: 'An id is 1 to 64 letters, digits, “.”, “-” or “_”.' };
  }
  if (!adapters.some((a) => a.id === form.adapter)) return { ok: false, field: 'adapter', message: 'Pick an adapter.' };
  const model = form.defaultModel.trim();
  if (!model) return { ok: false, field: 'defaultModel', message: 'Name the model to use.' };
  const provider: ProviderSettings = {
    kind: form.kind === 'embedding' ? 'embedding' : 'chat',
    adapter: form.adapter,
    defaultModel: model,
  };
  const base = form.baseUrl.trim();
  if (base) {
    let url: URL;
    try {
      url = new URL(base);
    } catch {
      return { ok: false, field: 'baseUrl', message: 'The address is not a URL.' };
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:')
      return { ok: false, field: 'baseUrl', message: 'The address starts with https:// or http://.' };
    if (url.username || url.password)
      return { ok: false, field: 'baseUrl', message: 'Put the key in the key field, not in the address.' };
    provider.baseUrl = base.replace(/\/+$/, '');
  }
  // An absent key keeps the stored one; an empty one removes it.
  if (form.forgetKey) provider.apiKey = '';
  else if (form.apiKey) provider.apiKey = form.apiKey;
  return { ok: true, args: { id, provider } };
}

export function testText(answer: ProviderTest): { ok: boolean; text: string } {
  const model = answer.model ? ` (${answer.model})` : '';
  if (answer.ok) return { ok: true, text: `Answered in ${Math.round(answer.latencyMs)} ms${model}` };
  return { ok: false, text: `Failed${model}: ${answer.error || 'no answer'}` };
}

export function describe(p: ProviderView): string {
  const parts = [p.adapter ?? 'openai', p.kind === 'embedding' ? 'embeddings' : 'chat', p.defaultModel || 'no model'];
  if (p.baseUrl) parts.push(p.baseUrl);
  parts.push(p.hasKey ? 'key stored' : 'no key');
  return parts.join(' · ');
}
