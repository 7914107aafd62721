// Both versions of a page side by side, and a merged text the person edits before saving.
import { h } from '../dom';
import { openDialog } from '../shell';

export interface MergeChoice {
  choice: 'mine' | 'theirs' | 'merged' | null;
  merged?: string;
}

export function mergeDialog(
  title: string,
  mine: { label: string; text: string },
  theirs: { label: string; text: string },
  proposal: string,
  conflicts: number,
): Promise<MergeChoice> {
  return openDialog<MergeChoice>(
    title,
    ({ body, close }) => {
      const column = (label: string, text: string, cls: string) =>
        h(
          'div',
          { class: 'merge-column ' + cls },
          h('h3', { class: 'merge-label' }, label),
          h('textarea', { class: 'merge-text', readonly: true, 'aria-label': label, spellcheck: 'false' }, text),
        );
      const merged = h('textarea', {
        class: 'merge-text merge-result',
        'aria-label': 'Merged text',
        spellcheck: 'false',
      }) as HTMLTextAreaElement;
      merged.value = proposal;
      body.append(
        h(
          'p',
          { class: 'merge-note' },
          conflicts > 0
            ? `${conflicts} place${conflicts === 1 ? '' : 's'} changed on both sides ${conflicts === 1 ? 'is' : 'are'} marked in the merged text.`
            : 'The changes on both sides merge without overlapping.',
        ),
        h(
          'div',
          { class: 'merge-grid' },
          column(mine.label, mine.text, 'merge-mine'),
          column(theirs.label, theirs.text, 'merge-theirs'),
          h('div', { class: 'merge-column merge-merged' }, h('h3', { class: 'merge-label' }, 'Merged'), merged),
        ),
        h(
          'div',
          { class: 'dialog-actions' },
          h('button', { type: 'button', class: 'button', onClick: () => close({ choice: null }) }, 'Decide later'),
          h(
            'button',
            {
              type: 'button',
              class: 'button',
              dataset: { choice: 'theirs' },
              onClick: () => close({ choice: 'theirs' }),
            },
            'Use ' + theirs.label.toLowerCase(),
          ),
          h(
            'button',
            { type: 'button', class: 'button', dataset: { choice: 'mine' }, onClick: () => close({ choice: 'mine' }) },
            'Use ' + mine.label.toLowerCase(),
          ),
          h(
            'button',
            {
              type: 'button',
              class: 'button primary',
              dataset: { choice: 'merged' },
              onClick: () => close({ choice: 'merged', merged: merged.value }),
            },
            'Save merged',
          ),
        ),
      );
      setTimeout(() => merged.focus(), 0);
    },
    { choice: null },
    { wide: true },
  );
}
