// A server provider's sign-in: the sign-in tool runs on the server and its terminal is relayed
// into a terminal view here (keys and size go back the same way). The provider's address opens
// in the system browser; when the browser comes back to this device the tool says "Signed in",
// and when it cannot, the user pastes the code or the address the browser ended on.
import '@xterm/xterm/css/xterm.css';
import './signin.css';
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { CommandError, invoke, onEvent } from '../client';
import { h, replace, uid } from '../dom';
import { errorText, reportError } from '../errors';
import { openLink } from '../markdown';
import { openDialog } from '../shell';
import { base64ToBytes, binaryToBase64, callbackText, clampSize, exitText, readPasted, textToBase64 } from './model';

interface SigninEvent {
  session?: string;
  kind?: string;
  dataBase64?: string;
  url?: string;
  listening?: boolean;
  code?: unknown;
  ok?: boolean;
  status?: number;
}

type Handler = (e: SigninEvent) => void;

// Open panes by session. Events can come before signin_open has answered with the id: they
// wait here, a bounded number per session, for the pane that claims them.
const panes = new Map<string, Handler>();
const early = new Map<string, SigninEvent[]>();
const earlyLimit = 512;

onEvent('signin', (e: SigninEvent) => {
  if (typeof e.session !== 'string') return;
  const pane = panes.get(e.session);
  if (pane) return pane(e);
  const held = early.get(e.session) ?? [];
  if (held.length < earlyLimit) held.push(e);
  early.set(e.session, held);
  // A session nobody claims (its pane closed while opening) is not kept for ever.
  if (held.length === 1) setTimeout(() => early.delete(e.session!), 30_000);
});

function cssVar(name: string, fallback: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

// Opens the sign-in of provider `id` on `server` in a dialog; settles when it is closed.
export function openSignin(server: string, id: string): Promise<void> {
  // Set by the dialog: ends the session however the dialog closes (Escape included).
  let leave = (): void => undefined;
  return openDialog<void>(
    `Sign in · ${id}`,
    ({ body, close }) => {
      let session: string | null = null;
      let ended = false;
      const host = h('div', { class: 'signin-terminal', role: 'group', 'aria-label': 'Sign-in terminal' });
      const status = h(
        'p',
        { class: 'signin-status', role: 'status', 'aria-live': 'polite', dataset: { state: 'opening' } },
        'Starting the sign-in…',
      );
      const address = h('div', { class: 'signin-address', hidden: true });
      const pasteId = uid('signin-paste');
      const paste = h('input', {
        id: pasteId,
        class: 'input signin-paste',
        type: 'text',
        autocomplete: 'off',
        spellcheck: 'false',
        disabled: true,
      });
      const pasteButton = h('button', { type: 'submit', class: 'button', disabled: true }, 'Send');
      const problem = h('p', { class: 'error-text signin-problem', role: 'alert' });
      const form = h(
        'form',
        { class: 'signin-paste-form' },
        h('label', { for: pasteId, class: 'label' }, 'Code, or the address the browser ended on'),
        h('div', { class: 'row' }, paste, pasteButton),
      );
      const closeButton = h('button', { type: 'button', class: 'button primary signin-close' }, 'Close');

      const term = new Terminal({
        cols: 80,
        rows: 24,
        convertEol: false,
        cursorBlink: true,
        scrollback: 2000,
        fontFamily: cssVar('--font-mono', 'monospace'),
        fontSize: 13,
        theme: {
          background: cssVar('--bg-soft', '#f5f6f8'),
          foreground: cssVar('--fg', '#1d2129'),
          cursor: cssVar('--accent', '#3b5bdb'),
        },
        // A link the tool prints opens in the system browser, like every link, never in here.
        linkHandler: { activate: (_event, uri) => void openLink(uri).catch((e) => reportError(e, 'Opening a link')) },
      });
      const fit = new FitAddon();
      term.loadAddon(fit);
      // The terminal takes Tab and Escape for the tool; F6 leaves it for the rest of the dialog.
      term.attachCustomKeyEventHandler((e) => {
        if (e.key !== 'F6') return true;
        if (e.type === 'keydown') {
          e.preventDefault();
          (paste.disabled ? closeButton : paste).focus();
        }
        return false;
      });

      const setStatus = (state: string, text: string): void => {
        status.dataset.state = state;
        status.textContent = text;
      };
      // A call on the open session; none once it has ended.
      const act = (call: (session: string) => Promise<unknown>): void => {
        if (!session || ended) return;
        call(session).catch((e) => {
          // The session going away is reported by its "exit" event.
          if (!(e instanceof CommandError && e.code === 'not_found')) reportError(e, 'Sign-in');
        });
      };
      const finish = (code: unknown): void => {
        ended = true;
        paste.disabled = pasteButton.disabled = true;
        if (status.dataset.state !== 'signed-in' || code !== 0)
          setStatus(code === 0 ? 'finished' : 'ended', exitText(code));
        term.options.disableStdin = true;
        term.options.cursorBlink = false;
      };
      const handle = (e: SigninEvent): void => {
        switch (e.kind) {
          case 'output': {
            const bytes = typeof e.dataBase64 === 'string' ? base64ToBytes(e.dataBase64) : null;
            if (bytes) term.write(bytes);
            return;
          }
          case 'url':
            if (typeof e.url === 'string') showAddress(e.url, e.listening === true);
            return;
          case 'callback': {
            const shown = callbackText(e);
            setStatus(shown.ok ? 'signed-in' : 'failed', shown.text);
            return;
          }
          case 'exit':
            panes.delete(session ?? '');
            finish(e.code);
            return;
        }
      };
      const showAddress = (url: string, listening: boolean): void => {
        const open = h('button', { type: 'button', class: 'button primary signin-open' }, 'Open the sign-in page');
        open.addEventListener(
          'click',
          () => void openLink(url).catch((e) => reportError(e, 'Opening the sign-in page')),
        );
        replace(address, open, h('p', { class: 'muted signin-url' }, url));
        address.hidden = false;
        setStatus(
          'waiting',
          listening
            ? 'Finish the sign-in in the browser: this window hears when it comes back.'
            : 'Finish the sign-in in the browser, then paste the code it shows below.',
        );
      };

      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const pasted = readPasted(paste.value);
        if (pasted.kind === 'none' || !session || ended) return;
        problem.textContent = '';
        pasteButton.disabled = true;
        const sending =
          pasted.kind === 'code'
            ? invoke('signin_code', { session, code: pasted.code }).then(() =>
                setStatus('waiting', 'Code sent: waiting for the sign-in tool…'),
              )
            : invoke('signin_callback', { session, query: pasted.query }).then((outcome) => {
                const shown = callbackText(outcome);
                setStatus(shown.ok ? 'signed-in' : 'failed', shown.text);
              });
        sending
          .then(() => {
            // A code is a secret of the moment: it does not stay in the field.
            paste.value = '';
          })
          .catch((err) => (problem.textContent = errorText(err)))
          .finally(() => (pasteButton.disabled = ended));
      });

      term.onData((data) => act((session) => invoke('signin_write', { session, dataBase64: textToBase64(data) })));
      term.onBinary((data) => act((session) => invoke('signin_write', { session, dataBase64: binaryToBase64(data) })));
      let resizing: ReturnType<typeof setTimeout> | undefined;
      term.onResize(({ cols, rows }) => {
        clearTimeout(resizing);
        resizing = setTimeout(
          () => act((session) => invoke('signin_resize', { session, ...clampSize(cols, rows) })),
          100,
        );
      });
      const observer = new ResizeObserver(() => {
        if (host.clientWidth > 0) fit.fit();
      });

      let left = false;
      leave = (): void => {
        if (left) return;
        left = true;
        observer.disconnect();
        clearTimeout(resizing);
        if (session) {
          panes.delete(session);
          early.delete(session);
          if (!ended) invoke('signin_close', { session }).catch((e) => reportError(e, 'Closing the sign-in'));
        }
        ended = true;
        term.dispose();
      };
      closeButton.addEventListener('click', () => {
        leave();
        close();
      });

      body.append(
        status,
        host,
        h('p', { class: 'hint' }, 'Type into the terminal as the tool asks. F6 leaves the terminal.'),
        address,
        form,
        problem,
        h('div', { class: 'dialog-actions' }, closeButton),
      );

      // The dialog is on screen after this returns: the terminal measures itself then.
      requestAnimationFrame(() => {
        if (ended) return;
        term.open(host);
        fit.fit();
        observer.observe(host);
        term.focus();
        const size = clampSize(term.cols, term.rows);
        invoke('signin_open', { server, id, ...size }).then(
          (opened) => {
            if (ended) {
              // Closed while opening.
              invoke('signin_close', { session: opened.session }).catch(() => undefined);
              return;
            }
            session = opened.session;
            panes.set(session, handle);
            paste.disabled = pasteButton.disabled = false;
            setStatus('open', 'Signing in…');
            const held = early.get(session) ?? [];
            early.delete(session);
            for (const e of held) handle(e);
            // The pane may have changed size while the session opened.
            const now = clampSize(term.cols, term.rows);
            if (now.cols !== size.cols || now.rows !== size.rows)
              act((session) => invoke('signin_resize', { session, ...now }));
          },
          (error) => {
            ended = true;
            setStatus('failed', `The sign-in could not start: ${errorText(error)}`);
          },
        );
      });
    },
    undefined,
    { wide: true },
  ).then(() => leave());
}
