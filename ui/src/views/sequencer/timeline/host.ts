// What the timeline's input modules (keys, menus) see of the controller: the current properties
// and state it holds, and the actions that report through its callbacks.
import type { TimelineEdit } from '../../../lib/model/timeline/edits';
import type { TrackLayout } from '../../../lib/model/timeline/layout';
import type { RulerMode } from '../../../lib/model/timeline/scene';
import type { Sequence, SnapSettings, ViewState } from '../../../lib/model/timeline/types';

export type PlaybackState = 'Stopped' | 'Running' | 'Paused';

export interface TimelineProps {
  sequence: Sequence | null;
  playhead_ms: number;
  playback_state: PlaybackState;
  view: ViewState;
  selection: string[];
  /** The marker drawn as selected (the sequencer's marker button picks it). */
  selected_marker?: string | null;
  snap: SnapSettings;
  ruler_mode: RulerMode;
}

export interface TimelineCallbacks {
  onEditSequence?: (edit: TimelineEdit) => void;
  onSeek?: (ms: number) => void;
  onTransport?: (action: 'play' | 'pause') => void;
  onViewChange?: (view: ViewState) => void;
  onSelectionChange?: (ids: string[]) => void;
  onHoverTime?: (ms: number | null) => void;
  onUndo?: () => void;
  onRedo?: () => void;
  onCopy?: (ids: string[]) => void;
  onPaste?: () => void;
  onRequestKeyframes?: (segmentId: string) => void;
  onRequestTrackFixtures?: (trackId: string, clientX: number, clientY: number) => void;
}

export interface TimelineHost {
  readonly props: TimelineProps;
  readonly callbacks: TimelineCallbacks;
  readonly layout: TrackLayout;
  readonly selection: ReadonlySet<string>;
  /** The local playhead while the user drags or steps it, else the host's. */
  readonly playheadMs: number;
  readonly hoverMs: number | null;
  /** Whether the last pointer-down anywhere in the window hit the canvas. */
  readonly focused: boolean;
  readonly ghostActive: boolean;
  readonly dragging: boolean;
  report(edits: TimelineEdit[]): void;
  commitSelection(ids: string[]): void;
  seekLocal(ms: number): void;
  startGhost(): void;
  endGhost(): void;
  pasteAtPointer(): boolean;
  /** Ends a running drag without reporting it; the last properties are drawn again. */
  abortDrag(): void;
  duplicate(ids: string[]): void;
  split(ms: number): void;
  addMarker(ms: number): void;
  editMarkerLabel(markerId: string, clientX: number, clientY: number): void;
}
