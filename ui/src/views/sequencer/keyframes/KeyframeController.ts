// Input of the keyframe panel: scrubbing in the header band or at the playhead, keyframe hits and
// drags (live preview, one edit reported on release), adding on a click into a plot, wheel zoom
// and pan of the editor's own horizontal view, the keyframe menu, Delete, and hover reports.
import {
  KF_DRAG_THRESHOLD,
  KF_HEADER,
  KF_PLAYHEAD_GRAB,
  EASING_LABELS_MENU,
  buildKeyframeScene,
  clampView,
  fitScale,
  hitKeyframe,
  isColorMode,
  keyframeRows,
  numberOf,
  panView,
  playheadX,
  plotRect,
  rowRect,
  segmentLength,
  timeAtX,
  valueAtY,
  zoomView,
  type HView,
  type KeyframeRow,
  type KeyframeScene,
  type SceneRowCache,
} from '../../../lib/model/keyframe-rows';
import type { KeyframeChanges, TimelineEdit } from '../../../lib/model/timeline/edits';
import { EASINGS } from '../../../lib/model/timeline/keyframes';
import { DEFAULT_TIMELINE_THEME } from '../../../lib/model/timeline/theme';
import type { Segment, Sequence } from '../../../lib/model/timeline/types';
import { listen, takeInput } from '../timeline/canvas-mount';
import { openMenu } from '../timeline/menu';
import { isTextTarget } from '../timeline/timeline-keys';
import type { KeyframePanel } from './KeyframePanel';

export interface KeyframeProps {
  sequence: Sequence | null;
  selection: string[];
  playhead_ms: number;
  playback_state: string;
  rowHeight: number;
  scrollY: number;
}

export interface SelectedKeyframe {
  row: string;
  index: number;
}

export interface KeyframeCallbacks {
  onEditSequence?: (edit: TimelineEdit) => void;
  onSeek?: (ms: number) => void;
  onHoverTime?: (ms: number | null) => void;
  onSelectKeyframe?: (selected: SelectedKeyframe | null) => void;
  /** The dragged keyframe's changes while dragging; null when the drag ends. */
  onPreview?: (preview: { row: string; changes: KeyframeChanges } | null) => void;
}

type Drag =
  | { kind: 'scrub' }
  | { kind: 'keyframe'; row: KeyframeRow; rowIndex: number; index: number; startX: number; startY: number; moved: boolean; last: TimelineEdit | null };

/**
 * The drag's live preview: only the dragged automation gets a new keyframe list (what applyEdit
 * would make of it); everything else is shared, so the other rows are not rebuilt.
 */
function previewSequence(sequence: Sequence, segment: Segment, parameterId: string, index: number, changes: KeyframeChanges): Sequence {
  const automations = (segment.automations ?? []).map((automation) => {
    if (automation.parameter_id !== parameterId || !automation.keyframes[index]) return automation;
    const keyframes = [...automation.keyframes];
    keyframes[index] = { ...keyframes[index]!, ...changes };
    keyframes.sort((a, b) => a.time_ms - b.time_ms);
    return { ...automation, keyframes };
  });
  const moved = { ...segment, automations };
  return { ...sequence, segments: sequence.segments.map((candidate) => (candidate.id === segment.id ? moved : candidate)) };
}

export class KeyframeController {
  private props: KeyframeProps = { sequence: null, selection: [], playhead_ms: 0, playback_state: 'Stopped', rowHeight: 58, scrollY: 0 };
  private segment: Segment | null = null;
  private rows: KeyframeRow[] = [];
  private views = new Map<string, HView>();
  private selected: SelectedKeyframe | null = null;
  private drag: Drag | null = null;
  private draft: Sequence | null = null;
  private focused = false;
  private hovered: SelectedKeyframe | null = null;
  private hoverX: number | null = null;
  private linkedHoverMs: number | null = null;
  private hoverFrame = 0;
  private pendingHover: number | null | undefined = undefined;
  private closeMenu: (() => void) | null = null;
  private cache = new Map<string, SceneRowCache>();
  private removers: (() => void)[] = [];
  lastScene: KeyframeScene | null = null;

  constructor(
    private readonly panel: KeyframePanel,
    private readonly callbacks: KeyframeCallbacks,
    private readonly element: HTMLElement,
  ) {}

  private get canvas(): HTMLCanvasElement {
    return this.panel.canvas!;
  }
  private get width(): number {
    return this.element.clientWidth;
  }
  private get height(): number {
    return this.element.clientHeight;
  }

  attach(): void {
    const canvas = this.canvas;
    takeInput(canvas, 'Keyframe-Editor');
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window, type: K, fn: (event: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions) =>
      listen(this.removers, target, type, fn, options);
    on(canvas, 'pointerdown', (event) => this.onDown(event));
    on(canvas, 'pointermove', (event) => this.onMove(event));
    on(canvas, 'pointerup', (event) => this.onUp(event));
    on(canvas, 'pointercancel', (event) => this.onUp(event));
    on(canvas, 'pointerleave', () => this.onLeave());
    on(canvas, 'wheel', (event) => this.onWheel(event), { passive: false });
    on(canvas, 'contextmenu', (event) => this.onMenu(event));
    on(window, 'keydown', (event) => this.onKey(event));
    on(window, 'pointerdown', (event) => (this.focused = event.target === canvas), { capture: true });
  }

  detach(): void {
    for (const remove of this.removers) remove();
    this.removers = [];
    if (this.hoverFrame) cancelAnimationFrame(this.hoverFrame);
    this.hoverFrame = 0;
    this.closeMenu?.();
  }

  setProps(props: KeyframeProps): void {
    const previous = this.props;
    const previousId = this.segment?.id ?? null;
    this.props = props;
    const onlyPlayhead =
      previous.sequence === props.sequence &&
      previous.selection === props.selection &&
      previous.playback_state === props.playback_state &&
      previous.rowHeight === props.rowHeight &&
      previous.scrollY === props.scrollY;
    if (onlyPlayhead && !this.draft && this.lastScene) {
      // Playback moves the playhead many times a second: only its shape moves.
      const x = this.segment && this.lastScene.empty === null ? playheadX(props.playhead_ms, this.segment, this.view, this.width) : null;
      this.lastScene = { ...this.lastScene, playheadX: x };
      this.panel.setPlayheadX(x);
      return;
    }
    const id = props.selection.length === 1 ? props.selection[0] : undefined;
    this.segment = (id && props.sequence?.segments.find((segment) => segment.id === id)) || null;
    if ((this.segment?.id ?? null) !== previousId) {
      // Another segment: forget its view and the selected keyframe.
      this.views.clear();
      this.cache.clear();
      this.setSelected(null);
      this.drag = null;
      this.draft = null;
    }
    this.rows = this.segment ? keyframeRows(this.segment) : [];
    if (this.selected && !this.rows.find((row) => row.id === this.selected!.row)?.keyframes[this.selected.index]) this.setSelected(null);
    this.render();
  }

  setLinkedHover(ms: number | null): void {
    this.linkedHoverMs = ms;
    this.updateHoverLine();
  }

  resize(): void {
    this.panel.resize(this.width, this.height);
    this.render();
  }

  get view(): HView {
    const length = this.segment ? segmentLength(this.segment) : 1;
    const own = this.segment ? this.views.get(this.segment.id) : undefined;
    return own ?? { pxPerMs: fitScale(this.width, length), scrollMs: 0 };
  }

  get selectedKeyframe(): SelectedKeyframe | null {
    return this.selected;
  }

  render(): void {
    const segment = this.drawnSegment();
    const rows = segment ? keyframeRows(segment) : [];
    const scene = buildKeyframeScene(
      segment,
      rows,
      { width: this.width, height: this.height, view: this.view, rowHeight: this.props.rowHeight, scrollY: this.props.scrollY, playheadMs: this.props.playhead_ms },
      this.cache,
    );
    this.lastScene = scene;
    this.panel.render(scene, this.hovered);
  }

  private drawnSegment(): Segment | null {
    if (!this.segment) return null;
    if (!this.draft) return this.segment;
    return this.draft.segments.find((segment) => segment.id === this.segment!.id) ?? this.segment;
  }

  private setSelected(selected: SelectedKeyframe | null): void {
    if (selected?.row === this.selected?.row && selected?.index === this.selected?.index) return;
    this.selected = selected;
    this.callbacks.onSelectKeyframe?.(selected);
  }

  private local(event: { clientX: number; clientY: number }): { x: number; y: number } {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  private localTime(x: number): number {
    const length = this.segment ? segmentLength(this.segment) : 0;
    return Math.min(length, Math.max(0, timeAtX(x, this.view)));
  }

  private layout() {
    return { rowHeight: this.props.rowHeight, scrollY: this.props.scrollY, canvasWidth: this.width, view: this.view, lengthMs: this.segment ? segmentLength(this.segment) : 0 };
  }

  private nearPlayhead(x: number): boolean {
    const px = this.lastScene?.playheadX;
    return px !== null && px !== undefined && Math.abs(px - x) <= KF_PLAYHEAD_GRAB;
  }

  private onDown(event: PointerEvent): void {
    if (event.button !== 0 || !this.segment) return;
    const { x, y } = this.local(event);
    if (y < KF_HEADER || this.nearPlayhead(x)) {
      this.drag = { kind: 'scrub' };
      this.capture(event);
      this.scrub(x);
      return;
    }
    const hit = hitKeyframe(this.rows, x, y, this.layout());
    if (!hit) return;
    const row = this.rows[hit.row]!;
    if (hit.kind === 'keyframe') {
      this.setSelected({ row: row.id, index: hit.index });
      this.drag = { kind: 'keyframe', row, rowIndex: hit.row, index: hit.index, startX: event.clientX, startY: event.clientY, moved: false, last: null };
      this.capture(event);
      this.panel.setHover(null);
      this.render();
      return;
    }
    const plot = plotRect(rowRect(hit.row, this.props.rowHeight, this.props.scrollY, this.width), this.view, segmentLength(this.segment));
    const value = row.valueType === 'Color' || isColorMode(row) ? row.hint : valueAtY(y, row, plot, row.hint);
    this.setSelected(null);
    this.callbacks.onEditSequence?.({
      type: 'AddKeyframe',
      segment_id: this.segment.id,
      parameter_id: row.id,
      keyframe: { time_ms: Math.round(this.localTime(x)), value, easing: 'Linear' },
    });
  }

  private onMove(event: PointerEvent): void {
    const { x, y } = this.local(event);
    const drag = this.drag;
    if (drag?.kind === 'scrub') {
      this.scrub(x);
      return;
    }
    if (drag?.kind === 'keyframe' && this.segment && this.props.sequence) {
      if (!drag.moved && Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < KF_DRAG_THRESHOLD) return;
      drag.moved = true;
      const keyframe = drag.row.keyframes[drag.index];
      if (!keyframe) return;
      const changes: KeyframeChanges = { time_ms: Math.round(this.localTime(x)) };
      if (numberOf(keyframe.value) !== null) {
        const plot = plotRect(rowRect(drag.rowIndex, this.props.rowHeight, this.props.scrollY, this.width), this.view, segmentLength(this.segment));
        changes.value = valueAtY(y, drag.row, plot, keyframe.value);
      }
      const edit: TimelineEdit = { type: 'UpdateKeyframe', segment_id: this.segment.id, parameter_id: drag.row.id, index: drag.index, changes };
      drag.last = edit;
      this.draft = previewSequence(this.props.sequence, this.segment, drag.row.id, drag.index, changes);
      this.callbacks.onPreview?.({ row: drag.row.id, changes });
      this.render();
      return;
    }
    this.updateHover(x, y, event.buttons !== 0);
  }

  private onUp(event: PointerEvent): void {
    const drag = this.drag;
    this.drag = null;
    try {
      this.canvas.releasePointerCapture(event.pointerId);
    } catch {
      // Already released.
    }
    if (drag?.kind === 'keyframe') {
      const draft = this.draft;
      this.draft = null;
      this.callbacks.onPreview?.(null);
      if (drag.moved && drag.last) {
        const time = (drag.last as Extract<TimelineEdit, { type: 'UpdateKeyframe' }>).changes.time_ms;
        // The keyframe may have moved past a neighbour: follow it to its index after the edit.
        const moved = draft?.segments.find((segment) => segment.id === this.segment?.id);
        const keyframes = moved?.automations?.find((automation) => automation.parameter_id === drag.row.id)?.keyframes ?? [];
        const index = keyframes.findIndex((keyframe) => keyframe.time_ms === time);
        this.callbacks.onEditSequence?.(drag.last);
        if (index >= 0) this.setSelected({ row: drag.row.id, index });
      }
      this.render();
    }
  }

  private onLeave(): void {
    this.hovered = null;
    this.hoverX = null;
    this.canvas.style.cursor = '';
    this.reportHover(null);
    this.updateHoverLine();
    this.render();
  }

  private onWheel(event: WheelEvent): void {
    if (!this.segment) return;
    const length = segmentLength(this.segment);
    const { x } = this.local(event);
    let next: HView | null = null;
    if (event.ctrlKey || event.metaKey) next = zoomView(this.view, x, event.deltaY, length, this.width);
    else if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) next = panView(this.view, event.deltaX || event.deltaY, length, this.width);
    if (!next) return; // A plain vertical wheel scrolls the rows (the editor component).
    event.preventDefault();
    event.stopPropagation();
    this.views.set(this.segment.id, clampView(next, length, this.width));
    this.render();
  }

  private onMenu(event: MouseEvent): void {
    event.preventDefault();
    if (!this.segment) return;
    const { x, y } = this.local(event);
    const hit = hitKeyframe(this.rows, x, y, this.layout());
    if (hit?.kind !== 'keyframe') return;
    const row = this.rows[hit.row]!;
    const keyframe = row.keyframes[hit.index]!;
    const segmentId = this.segment.id;
    this.closeMenu?.();
    this.closeMenu = openMenu(
      event.clientX,
      event.clientY,
      [
        {
          label: 'Keyframe löschen',
          danger: true,
          action: () => {
            this.setSelected(null);
            this.callbacks.onEditSequence?.({ type: 'RemoveKeyframe', segment_id: segmentId, parameter_id: row.id, time_ms: keyframe.time_ms });
          },
        },
        { separator: true },
        ...EASINGS.map((easing) => ({
          label: `${keyframe.interp !== 'bezier' && keyframe.easing === easing ? '✓ ' : ''}${EASING_LABELS_MENU[easing]}`,
          action: () =>
            this.callbacks.onEditSequence?.({ type: 'UpdateKeyframe', segment_id: segmentId, parameter_id: row.id, index: hit.index, changes: { easing, interp: 'easing' } }),
        })),
      ],
      DEFAULT_TIMELINE_THEME,
    );
  }

  private onKey(event: KeyboardEvent): void {
    if (event.key !== 'Delete' && event.key !== 'Backspace') return;
    if (!this.focused || !this.selected || !this.segment || isTextTarget(event.target)) return;
    const row = this.rows.find((candidate) => candidate.id === this.selected!.row);
    const keyframe = row?.keyframes[this.selected.index];
    if (!row || !keyframe) return;
    event.preventDefault();
    this.setSelected(null);
    this.callbacks.onEditSequence?.({ type: 'RemoveKeyframe', segment_id: this.segment.id, parameter_id: row.id, time_ms: keyframe.time_ms });
  }

  private capture(event: PointerEvent): void {
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers cannot be captured.
    }
  }

  private scrub(x: number): void {
    if (!this.segment) return;
    this.callbacks.onSeek?.(this.segment.start_ms + Math.round(this.localTime(x)));
  }

  private updateHover(x: number, y: number, pressed: boolean): void {
    if (!this.segment) return;
    const hit = y >= KF_HEADER ? hitKeyframe(this.rows, x, y, this.layout()) : null;
    const hovered = hit?.kind === 'keyframe' ? { row: this.rows[hit.row]!.id, index: hit.index } : null;
    this.canvas.style.cursor = y < KF_HEADER || this.nearPlayhead(x) ? 'col-resize' : hovered ? 'pointer' : '';
    const changed = hovered?.row !== this.hovered?.row || hovered?.index !== this.hovered?.index;
    this.hovered = hovered;
    this.hoverX = pressed ? null : x;
    this.updateHoverLine();
    this.reportHover(this.segment.start_ms + Math.round(this.localTime(x)));
    if (changed) this.render();
  }

  private updateHoverLine(): void {
    if (this.hoverX !== null) {
      this.panel.setHover(this.hoverX);
      return;
    }
    const segment = this.segment;
    const linked = this.linkedHoverMs;
    if (segment && linked !== null && linked >= segment.start_ms && linked <= segment.end_ms) {
      this.panel.setHover(6 + (linked - segment.start_ms - this.view.scrollMs) * this.view.pxPerMs);
    } else this.panel.setHover(null);
  }

  /** Hover reports go out at most once per animation frame. */
  private reportHover(ms: number | null): void {
    this.pendingHover = ms;
    if (this.hoverFrame) return;
    this.hoverFrame = requestAnimationFrame(() => {
      this.hoverFrame = 0;
      const value = this.pendingHover;
      this.pendingHover = undefined;
      if (value !== undefined) this.callbacks.onHoverTime?.(value);
    });
  }
}
