// What the device tree keeps for itself while it is shown: which section and forms are open, the
// one entry being renamed, the open groups, the drag inside a group and the context menu. It is
// made by the tree, handed to its parts and lost when the panel goes; nothing here reaches a store.
import type { DragEntry } from './device-tree';

export type RenameKind = 'device' | 'fixture' | 'group';

export interface RenameTarget {
  kind: RenameKind;
  id: string;
  deviceId: string;
}

export interface MenuTarget {
  x: number;
  y: number;
  deviceId: string;
  fixtureId: string;
}

export class TreeState {
  open = $state(true);
  addDeviceOpen = $state(false);
  /** The entry in rename mode and the name the field starts with; only one at a time. */
  renaming = $state<(RenameTarget & { text: string }) | null>(null);
  /** The device whose add-fixture form is open; only one at a time. */
  fixtureFormDevice = $state<string | null>(null);
  expandedGroups = $state.raw<Set<string>>(new Set());
  drag = $state<DragEntry | null>(null);
  dropTarget = $state<string | null>(null);
  menu = $state<MenuTarget | null>(null);

  startRename(kind: RenameKind, id: string, deviceId: string, text: string): void {
    this.renaming = { kind, id, deviceId, text };
  }

  isRenaming(kind: RenameKind, id: string): boolean {
    return this.renaming?.kind === kind && this.renaming.id === id;
  }

  /** Ends the rename and answers what was being renamed, or nothing when none was. */
  endRename(): RenameTarget | null {
    const current = this.renaming;
    this.renaming = null;
    return current;
  }

  toggleGroup(id: string): void {
    const next = new Set(this.expandedGroups);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.expandedGroups = next;
  }

  expandGroup(id: string): void {
    this.expandedGroups = new Set([...this.expandedGroups, id]);
  }

  endDrag(): void {
    this.drag = null;
    this.dropTarget = null;
  }
}
