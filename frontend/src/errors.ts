// Where failures go to be shown: the shell puts them in front of the user. Code that
// cannot handle a failure hands it here rather than dropping it.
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
