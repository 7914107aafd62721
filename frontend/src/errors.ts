// Where failures go to be shown: the shell puts them in front of the user. Code that
// cannot handle a failure hands it here rather than dropping it. And the words a failure is
// shown in, wherever it is shown.
import { CommandError } from './client';

type Reporter = (error: unknown, context?: string) => void;

let reporter: Reporter = (error, context) => console.error(context ?? '', error);

export function setErrorReporter(fn: Reporter): void {
  reporter = fn;
}

export function reportError(error: unknown, context?: string): void {
  reporter(error, context);
}

// Runs fn and reports what it throws; answers undefined then.
export async function attempt<T>(fn: () => Promise<T>, context?: string): Promise<T | undefined> {
  try {
    return await fn();
  } catch (error) {
    reportError(error, context);
    return undefined;
  }
}

// What the desktop keyring's failures mean to the person at the window. The program's own
// words name a D-Bus path and a library's error; they say neither what is wrong nor what to do.
const noLoginKeyring = /Object does not exist at path\s*["“]?\/org\/freedesktop\/secrets\/collection\/(\w+)/;
const keyringUnreachable = /Couldn't access platform storage/;

export function explainKeyring(message: string): string | null {
  const missing = noLoginKeyring.exec(message);
  if (missing) {
    return (
      `This desktop has no “${missing[1]}” keyring yet, so Nimbrel has nowhere to keep its keys. ` +
      'Create a default keyring in your desktop’s passwords and keys tool and try again, or start Nimbrel ' +
      'with NIMBREL_KEYCHAIN=file:PATH to keep the keys in a file of your own, readable only by you (see the README).'
    );
  }
  if (keyringUnreachable.test(message)) {
    return (
      'Nimbrel cannot reach the desktop keyring, where it keeps its keys (the keyring may be locked, or this ' +
      'session has none). Unlock it and try again, or start Nimbrel with NIMBREL_KEYCHAIN=file:PATH to keep the ' +
      'keys in a file of your own, readable only by you (see the README).'
    );
  }
  return null;
}

// Failures whose words already say what to do about them: the code and the command's name
// under them would only read as a fault of the program.
const mendable = [/^open: no program on this computer is set up\b/];

export function canMend(message: string): boolean {
  return explainKeyring(message) !== null || mendable.some((m) => m.test(message));
}

// What a failure says to the person at the window: the program's message, or what a keyring
// failure means; with `code`, the command's error code after it, for a failure shown where
// nothing else names it.
export function errorText(error: unknown, options: { code?: boolean } = {}): string {
  const e = error as { message?: unknown; code?: unknown } | null;
  if (!e || typeof e !== 'object' || typeof e.message !== 'string') return String(error);
  const explained = explainKeyring(e.message);
  if (explained) return explained;
  return options.code && typeof e.code === 'string' && e.code && !canMend(e.message)
    ? `${e.message} (${e.code})`
    : e.message;
}

// A failure as a notice shows it: the text, and under it what failed when nothing in the
// text explains it.
export function describeError(error: unknown): { title: string; detail: string } {
  const title = errorText(error);
  if (error instanceof CommandError)
    return { title, detail: canMend(error.message) ? '' : `${error.code} · ${error.command}` };
  if (error instanceof Error) return { title, detail: error.name };
  return { title, detail: '' };
}

// Warnings the web engine raises as errors that are none of the user's business (the resize
// observer's loop notice); they go to the log, not in front of the user.
const engineWarnings = [/^ResizeObserver loop (completed with undelivered notifications|limit exceeded)/];

export function isEngineWarning(message: unknown): boolean {
  const text = typeof message === 'string' ? message : message instanceof Error ? message.message : '';
  return engineWarnings.some((w) => w.test(text.replace(/^Uncaught\s+/, '').replace(/^Error:\s*/, '')));
}
