// Errors and notes of the UI, into the console and the back end's log ("frontend::<source>").
// `source` is a dotted tag: the store or view, then the operation ("devices.load"). Neither helper
// ever throws, also when the back end cannot be reached.
import { transport } from './transport';

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}

export function reportError(source: string, error: unknown): void {
  const message = messageOf(error);
  try {
    console.error(`[${source}]`, message);
  } catch {
    // A console that throws changes nothing.
  }
  send('error', source, message);
}

export function reportInfo(source: string, message: unknown): void {
  const text = messageOf(message);
  try {
    console.log(`[${source}]`, text);
  } catch {
    // As above.
  }
  send('info', source, text);
}

function send(level: 'error' | 'info', source: string, message: string): void {
  try {
    transport()
      .invoke('log_frontend_error', { level, source, message })
      .catch(() => {});
  } catch {
    // No bridge: the console has it.
  }
}
