// Search across the vaults, scoped to a space when one is chosen; results as one types.
import { h, replace } from '../dom';
import { invoke } from '../client';
import { SearchBox, markedPieces, queryTerms } from './search_model';
import type { SearchHit, Space } from '../commands.gen';
import type { ReadGate } from './read_gate';
import { errorText } from '../errors';
import { visibleName } from '../names';
import { markedText } from './marks';

interface ResultRow {
  li: HTMLElement;
  title: HTMLElement;
  where: HTMLElement;
  snippet: HTMLElement;
  button: HTMLElement;
}

export class SearchView {
  readonly el: HTMLElement;
  readonly input: HTMLInputElement;
  private results: HTMLElement;
  private count: HTMLElement;
  private scope: HTMLSelectElement;
  private box: SearchBox;
  // The rows are kept from one answer to the next and only their texts change, so a key
  // costs the page a few text nodes rather than a new list.
  private rows: ResultRow[] = [];
  private shown = 0;
  private hits: SearchHit[] = [];

  constructor(
    private open: (vault: string, path: string, line?: number) => void,
    private vaultName: (id: string) => string,
    private editSpaces: () => void,
    reads: ReadGate | null = null,
  ) {
    this.input = h('input', {
      type: 'search',
      class: 'input search-input',
      placeholder: 'Search pages',
      'aria-label': 'Search pages',
      'aria-controls': 'notes-search-results',
      onInput: () => this.box.typed(this.input.value),
      onKeydown: (e: KeyboardEvent) => {
        if (e.key === 'ArrowDown') {
          e.preventDefault();
          this.results.querySelector<HTMLElement>('button')?.focus();
        }
      },
    }) as HTMLInputElement;
    this.scope = h(
      'select',
      {
        class: 'input search-scope',
        'aria-label': 'Search in',
        onChange: () => {
          this.box.scope = this.scope.value ? { space: this.scope.value } : {};
          this.box.typed(this.input.value);
        },
      },
      h('option', { value: '' }, 'All vaults'),
    ) as HTMLSelectElement;
    this.results = h('ul', {
      id: 'notes-search-results',
      class: 'search-results',
      'aria-label': 'Search results',
      onKeydown: (e: KeyboardEvent) => this.key(e),
    });
    this.box = new SearchBox(
      invoke,
      (hits, q) => this.show(hits, q),
      (error) => {
        this.shown = 0;
        replace(this.results, h('li', { class: 'search-error', role: 'alert' }, errorText(error, { code: true })));
      },
      undefined,
      reads,
    );
    const spaces = h('button', { type: 'button', class: 'button small', onClick: () => this.editSpaces() }, 'Spaces…');
    this.count = h('div', { class: 'search-count', 'aria-live': 'polite' });
    this.el = h(
      'div',
      { class: 'search-panel', role: 'search' },
      this.input,
      h('div', { class: 'search-scope-row' }, this.scope, spaces),
      this.count,
      this.results,
    );
  }

  // Pages changed: the results shown are asked for again, so a page just written turns up
  // once the index has it.
  refresh(): void {
    if (this.input.value.trim()) this.box.typed(this.input.value);
  }

  setSpaces(spaces: Space[], chosen: string | null): void {
    replace(
      this.scope,
      h('option', { value: '' }, 'All vaults'),
      spaces
        .filter((s) => s.name !== 'All')
        .map((s) =>
          h('option', { value: s.name }, s.builtIn && s.vaults.length === 1 ? `Vault: ${s.name}` : `Space: ${s.name}`),
        ),
    );
    this.scope.value = chosen ?? '';
    this.box.scope = chosen ? { space: chosen } : {};
  }

  private show(hits: SearchHit[], query: string): void {
    this.hits = hits;
    setText(this.count, query.trim() ? `${hits.length} result${hits.length === 1 ? '' : 's'}` : '');
    // The query these results answer, for scripts that look at the window from outside.
    this.results.dataset.query = query;
    this.results.querySelector('.search-error')?.remove();
    const added = document.createDocumentFragment();
    const terms = queryTerms(query);
    hits.forEach((hit, i) => {
      const row = this.rows[i] ?? (this.rows[i] = this.row(i));
      setMarked(row.title, visibleName(hit.title || hit.path), terms);
      setText(
        row.where,
        visibleName(this.vaultName(hit.vault) + ' · ' + hit.path + (hit.heading ? ' › ' + hit.heading : '')),
      );
      // Snippets are text: the index drops its match markers and nothing here parses markup;
      // the words found are marked here, as text nodes inside <mark>.
      setMarked(row.snippet, hit.snippet, terms);
      if (row.button.dataset.path !== hit.path) row.button.dataset.path = hit.path;
      if (row.button.dataset.vault !== hit.vault) row.button.dataset.vault = hit.vault;
      if (i >= this.shown) added.append(row.li);
    });
    for (let i = hits.length; i < this.shown; i++) this.rows[i]!.li.remove();
    this.results.append(added);
    this.shown = hits.length;
  }

  private row(i: number): ResultRow {
    const title = h('span', { class: 'search-title' });
    const where = h('span', { class: 'search-where' });
    const snippet = h('span', { class: 'search-snippet' });
    const button = h(
      'button',
      {
        type: 'button',
        class: 'search-hit',
        onClick: () => {
          const hit = this.hits[i];
          if (hit) this.open(hit.vault, hit.path);
        },
      },
      title,
      where,
      snippet,
    );
    return { li: h('li', null, button), title, where, snippet, button };
  }

  private key(e: KeyboardEvent): void {
    const buttons = [...this.results.querySelectorAll<HTMLElement>('button')];
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'ArrowDown' && at < buttons.length - 1) {
      e.preventDefault();
      buttons[at + 1]!.focus();
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (at <= 0) this.input.focus();
      else buttons[at - 1]!.focus();
    }
  }
}

// A text changed only where it differs, so an unchanged row costs no layout.
function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

// A text with the query's words marked, rebuilt only when the text or the words changed.
const markedAs = new WeakMap<HTMLElement, string>();
function setMarked(el: HTMLElement, text: string, terms: string[]): void {
  const key = terms.join('\u0000') + '\u0001' + text;
  if (markedAs.get(el) === key) return;
  markedAs.set(el, key);
  replace(
    el,
    markedPieces(text, terms).map((p) =>
      p.mark ? h('mark', { class: 'search-mark' }, markedText(p.text)) : markedText(p.text),
    ),
  );
}
