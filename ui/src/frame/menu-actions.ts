// The native menu's items, by the id the back end sends with "menu-action".

export interface MenuDeps {
  newProject(): unknown;
  open(): unknown;
  save(): unknown;
  saveAs(): unknown;
  openInfo(): void;
  openLog(): void;
  openInBrowser(url: string): Promise<unknown>;
  /** The help page of this build; empty when it names none (the menu then has no help item). */
  helpUrl(): Promise<string>;
  reportError(source: string, error: unknown): void;
}

const ACTIONS: Record<string, (deps: MenuDeps) => unknown> = {
  projekt_neu: (deps) => deps.newProject(),
  projekt_oeffnen: (deps) => deps.open(),
  projekt_speichern: (deps) => deps.save(),
  projekt_speichern_unter: (deps) => deps.saveAs(),
  info_oeffnen: (deps) => deps.openInfo(),
  hilfe_oeffnen: (deps) =>
    deps
      .helpUrl()
      .then((url) => (url ? deps.openInBrowser(url) : undefined))
      .catch((error: unknown) => deps.reportError('menu.help', error)),
  log_anzeigen: (deps) => deps.openLog(),
};

export const MENU_IDS = Object.keys(ACTIONS);

/** Runs the action of `id`; unknown ids and other payloads are ignored. Answers whether one ran. */
export function runMenuAction(id: unknown, deps: MenuDeps): boolean {
  if (typeof id !== 'string' || !Object.hasOwn(ACTIONS, id)) return false;
  void ACTIONS[id]!(deps);
  return true;
}
