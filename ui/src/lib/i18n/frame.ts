// Texts of the application frame that the two shared tables do not carry: the connection banner,
// the notice of a file dialog that only the window can show, and the notices of a refused save.
import type { Language } from './language';

const de = {
  connectionLost: 'Die Verbindung zum Studio ist unterbrochen – neuer Versuch läuft.',
  connectionUnreachable: 'Das Studio antwortet nicht – neuer Versuch läuft.',
  connectionRefused: 'Verbindung abgelehnt – der Schlüssel wird nicht angenommen: Öffne die Adresse, die das Studio ausgegeben hat.',
  fileDialogsUnavailable: 'Dateidialoge gibt es nur im Studiofenster',
  saveRefused: 'Projekt nicht gespeichert: {message}',
  autosaveRefused: 'Automatische Sicherung nicht geschrieben: {message}',
};

export type FrameTexts = typeof de;

const en: FrameTexts = {
  connectionLost: 'The connection to the studio was lost; trying again.',
  connectionUnreachable: 'The studio is not answering; trying again.',
  connectionRefused: 'Connection refused — the token is not accepted: open the address the studio printed.',
  fileDialogsUnavailable: 'File dialogs are only available in the studio window',
  saveRefused: 'Project not saved: {message}',
  autosaveRefused: 'Autosave not written: {message}',
};

export const FRAME_TEXTS: Record<Language, FrameTexts> = { de, en };
