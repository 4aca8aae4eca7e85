// The info dialog's tabs and its component lists, which the UI build writes next to the bundle.
export const INFO_TABS = ['ueber', 'impressum', 'datenschutz', 'nutzung', 'drittanbieter'] as const;
export type InfoTab = (typeof INFO_TABS)[number];

export const COMPONENT_LISTS = { backend: '/licenses/backend.json', ui: '/licenses/ui.json' } as const;

export interface Component {
  name: string;
  version: string;
  license: string;
}

export type ComponentLists =
  | { state: 'loading' }
  | { state: 'error' }
  | { state: 'loaded'; backend: Component[]; ui: Component[] };

type Fetch = (url: string) => Promise<{ ok: boolean; text(): Promise<string> }>;

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

/**
 * One list. An error status counts as an empty list; an answer that is not a JSON list (the bridge
 * answers a file it does not hold with the start page) is a failure.
 */
export async function fetchComponentList(fetch: Fetch, url: string): Promise<Component[]> {
  const response = await fetch(url);
  if (!response.ok) return [];
  const list: unknown = JSON.parse(await response.text());
  if (!Array.isArray(list)) throw new Error(`${url} is not a list`);
  return list
    .filter((entry): entry is Record<string, unknown> => !!entry && typeof entry === 'object' && typeof entry.name === 'string')
    .map((entry) => ({ name: text(entry.name), version: text(entry.version), license: text(entry.license) }));
}

export async function fetchComponentLists(fetch: Fetch): Promise<ComponentLists> {
  try {
    const [backend, ui] = await Promise.all([
      fetchComponentList(fetch, COMPONENT_LISTS.backend),
      fetchComponentList(fetch, COMPONENT_LISTS.ui),
    ]);
    return { state: 'loaded', backend, ui };
  } catch {
    return { state: 'error' };
  }
}
