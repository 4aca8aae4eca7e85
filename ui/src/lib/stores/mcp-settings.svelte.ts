// The MCP server's settings (mcp.json) as the settings dialog edits them: on/off, which needs a
// restart, and the password, which the back end keeps only as a salted hash and which takes effect
// at the next request. The UI only ever learns whether a password is set.
import { mcpGetStatus, mcpUpdateSettings, type McpStatus } from '../bridge/commands';
import { reportError } from '../bridge/report';

export interface McpView {
  enabled: boolean;
  port: number;
  password_set: boolean;
  url: string;
}

export const MCP_DEFAULTS: McpView = { enabled: true, port: 9847, password_set: false, url: 'http://127.0.0.1:9847/mcp' };

/** The fields to change; `password` "" removes the password. */
export interface McpUpdate {
  enabled?: boolean;
  password?: string;
}

function readStatus(status: McpStatus | null | undefined, previous: McpView): McpView {
  if (!status || typeof status !== 'object') return previous;
  return {
    enabled: typeof status.enabled === 'boolean' ? status.enabled : previous.enabled,
    port: typeof status.port === 'number' ? status.port : previous.port,
    password_set: typeof status.password_set === 'boolean' ? status.password_set : previous.password_set,
    url: typeof status.url === 'string' ? status.url : previous.url,
  };
}

export class McpSettingsStore {
  status = $state.raw<McpView>(MCP_DEFAULTS);
  laedt = $state(false);
  gespeichert_zeitpunkt = $state<number | null>(null);
  letzte_aenderung_braucht_neustart = $state(false);

  constructor(private readonly now: () => number = Date.now) {}

  async laden(): Promise<void> {
    this.laedt = true;
    try {
      this.status = readStatus(await mcpGetStatus(), this.status);
    } catch (error) {
      reportError('mcp.status', error);
    } finally {
      this.laedt = false;
    }
  }

  async aktualisieren(update: McpUpdate, needsRestart = false): Promise<void> {
    const record: Record<string, unknown> = {};
    if (update.enabled !== undefined) record.enabled = update.enabled;
    if (update.password !== undefined) record.password = update.password;
    let answer: McpStatus;
    try {
      answer = await mcpUpdateSettings(record);
    } catch (error) {
      reportError('mcp.update', error);
      throw error;
    }
    this.status = readStatus(answer, this.status);
    this.gespeichert_zeitpunkt = this.now();
    if (needsRestart) this.letzte_aenderung_braucht_neustart = true;
  }
}

export const mcpSettings = new McpSettingsStore();
