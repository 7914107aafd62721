// Importing a folder of pages, or the calendars or address books of a CalDAV/CardDAV
// server's storage folder, into the open vault: a dry run first, its report read, then the
// run. From the palette.
import { invoke } from '../client';
import type { ImportIssue, ImportReport } from '../commands.gen';
import { announceVaultWritten } from '../navigation';
import { h, replace, uid } from '../dom';
import { describeError, openDialog, registerAction } from '../shell';
import { currentVault } from '../state';
import './import.css';
import { visibleName } from '../names';

function reportView(r: ImportReport): HTMLElement {
  const issues = (title: string, list: ImportIssue[]): HTMLElement | null =>
    list.length
      ? h(
          'div',
          null,
          h('h4', { class: 'import-issues-title' }, title),
          h(
            'ul',
            { class: 'import-issues' },
            list.map((i) => h('li', null, h('span', { class: 'link-text' }, i.item), ' — ', i.reason)),
          ),
        )
      : null;
  return h(
    'div',
    { class: 'import-report', dataset: { dryRun: String(r.dryRun) } },
    (r.collections ?? []).map((c) =>
      h(
        'section',
        { class: 'import-collection' },
        h('h3', null, c.source, c.target ? h('span', { class: 'muted' }, ` → ${c.target || 'the vault'}`) : null),
        h(
          'p',
          { class: 'import-counts' },
          `${c.found} found · ${c.written} ${r.dryRun ? 'to write' : 'written'} · ${c.unchanged} unchanged · ${c.failed.length} not written`,
        ),
        issues('Not written', c.failed ?? []),
      ),
    ),
    issues('Renamed', r.renamed ?? []),
    issues('Skipped', r.skipped ?? []),
  );
}

async function importInto(): Promise<void> {
  const vault = currentVault.info();
  if (!vault) return;
  await openDialog<null>(
    `Import into ${visibleName(String(vault.name ?? vault.id))}`,
    ({ body, close }) => {
      const source = h(
        'select',
        { class: 'input', name: 'source', id: uid('import-source') },
        h('option', { value: 'folder' }, 'A folder of pages and files'),
        h('option', { value: 'calendars' }, 'Calendars of a CalDAV server’s storage folder'),
        h('option', { value: 'contacts' }, 'Address books of a CardDAV server’s storage folder'),
      );
      const path = h('input', {
        class: 'input',
        type: 'text',
        name: 'path',
        id: uid('import-path'),
        placeholder: '/home/me/Notes',
        autofocus: true,
      });
      const error = h('p', { class: 'error-text import-error', role: 'alert' });
      const report = h('div', { 'aria-live': 'polite' });
      const run = h('button', { type: 'button', class: 'button primary import-run', disabled: true }, 'Import');
      // The run is offered for what the dry run was made of, and only then.
      let tried = '';
      const inputs = (): string => `${source.value}\n${path.value}`;
      const stale = (): void => {
        run.disabled = tried !== inputs();
      };
      source.addEventListener('change', stale);
      path.addEventListener('input', stale);

      const go = async (dryRun: boolean): Promise<void> => {
        error.textContent = '';
        if (!path.value.trim()) return void (error.textContent = 'Give the folder to import.');
        const asked = inputs();
        try {
          const answer = await invoke('import_run', {
            source: source.value,
            path: path.value.trim(),
            vault: vault.id,
            dryRun,
          });
          replace(
            report,
            h('p', { class: 'import-summary' }, dryRun ? 'A dry run: nothing was written yet.' : 'Imported.'),
            reportView(answer),
          );
          tried = dryRun ? asked : '';
          if (!dryRun) announceVaultWritten(vault.id);
        } catch (e) {
          error.textContent = describeError(e).title;
          tried = '';
        }
        stale();
      };
      run.addEventListener('click', () => void go(false));
      const pick = async (): Promise<void> => {
        try {
          const chosen = await invoke('vault_pick_folder', {});
          if (chosen.path) {
            path.value = chosen.path;
            stale();
          }
        } catch (e) {
          error.textContent = describeError(e).title;
        }
      };
      body.append(
        h(
          'form',
          {
            class: 'import-form',
            onSubmit: (e: Event) => {
              e.preventDefault();
              void go(true);
            },
          },
          h('div', { class: 'field' }, h('label', { class: 'label', for: source.id }, 'What'), source),
          h(
            'div',
            { class: 'field' },
            h('label', { class: 'label', for: path.id }, 'Folder'),
            h(
              'div',
              { class: 'row import-path' },
              path,
              h('button', { type: 'button', class: 'button', onClick: () => void pick() }, 'Choose…'),
            ),
          ),
          error,
          report,
          h(
            'div',
            { class: 'dialog-actions' },
            h('button', { type: 'button', class: 'button', onClick: () => close(null) }, 'Close'),
            h('button', { type: 'submit', class: 'button import-dry' }, 'Dry run'),
            run,
          ),
        ),
      );
    },
    null,
    { wide: true },
  );
}

registerAction({
  id: 'vault.import',
  title: 'Import into this vault…',
  when: () => currentVault.info()?.mode === 'copy',
  run: importInto,
});
