// Turns pointer, wheel, keyboard and menu input on the timeline canvas into seeks, view changes,
// selection changes and edit records, using the pure timeline rules, and draws through the stage.
// It owns no document: everything comes in with `setProps` and goes out through the callbacks.
import { DRAG_THRESHOLD_PX } from '../../../lib/model/timeline/constants';
import { dragMove, dragStart, type DragContext } from '../../../lib/model/timeline/drags';
import { applyEdits, type TimelineEdit } from '../../../lib/model/timeline/edits';
import { fadeWidths, hitTest, segmentRect } from '../../../lib/model/timeline/hit-test';
import { TrackLayout } from '../../../lib/model/timeline/layout';
import { timeToX, xToTime } from '../../../lib/model/timeline/mapping';
import {
  duplicateEdits,
  followPlayhead,
  ghostBoxes,
  ghostClips,
  ghostPasteEdits,
  newItemId,
  pasteBufferOf,
  selectOnPointerDown,
  splitEdits,
  wheelView,
  type PasteBuffer,
} from '../../../lib/model/timeline/operations';
import { buildScene } from '../../../lib/model/timeline/scene';
import type { DragState, HitResult, Modifiers, Segment, Sequence } from '../../../lib/model/timeline/types';
import { listen, takeInput } from './canvas-mount';
import type { TimelineCallbacks, TimelineHost, TimelineProps } from './host';
import { openLabelEditor, openMenu } from './menu';
import { handleTimelineKey, isTextTarget } from './timeline-keys';
import { contextMenuEntries } from './timeline-menus';
import type { TimelineStage } from './TimelineStage';

export type { PlaybackState, TimelineCallbacks, TimelineProps } from './host';

const MARKER_COLOR = '#ffcc00';

const modifiersOf = (event: MouseEvent | KeyboardEvent): Modifiers => ({ shift: event.shiftKey, ctrl: event.ctrlKey, meta: event.metaKey, alt: event.altKey });

export class TimelineController {
  private props: TimelineProps | null = null;
  private layout = new TrackLayout(null);
  private selection = new Set<string>();
  private drag: DragState | null = null;
  private down: { x: number; y: number; hit: HitResult; pointerId: number } | null = null;
  private moved = false;
  private anchorId: string | null = null;
  private pendingReduceId: string | null = null;
  private pasteBuffer: PasteBuffer | null = null;
  private pointer: { x: number; y: number } | null = null;
  private localPlayhead: number | null = null;
  private hoverMs: number | null = null;
  private inside = false;
  private hoverX: number | null = null;
  private linkedHoverMs: number | null = null;
  private hoverFrame = 0;
  private focused = false;
  private dismissMenu: (() => void) | null = null;
  private preview: { sequence: Sequence; selection: Set<string> | null } | null = null;
  /** The ghost was ended by the press that the context-menu event of the same click follows. */
  private ghostEndedByPress = false;
  private shift = false;
  private detachers: (() => void)[] = [];
  /** What the keys and menus see of this controller. */
  private readonly host: TimelineHost = this.makeHost();

  constructor(
    private readonly stage: TimelineStage,
    private readonly callbacks: TimelineCallbacks,
    /** The element whose client size the canvas takes. */
    private readonly lane: HTMLElement,
  ) {}

  private makeHost(): TimelineHost {
    // Getters read the controller's fields when a key or menu entry runs.
    const self = this;
    return {
      get props() {
        return self.props!;
      },
      get callbacks() {
        return self.callbacks;
      },
      get layout() {
        return self.layout;
      },
      get selection() {
        return self.selection;
      },
      get playheadMs() {
        return self.playheadMs;
      },
      get hoverMs() {
        return self.hoverMs;
      },
      get focused() {
        return self.focused;
      },
      get ghostActive() {
        return self.pasteBuffer !== null;
      },
      get dragging() {
        return self.drag !== null;
      },
      report: (edits) => self.report(edits),
      commitSelection: (ids) => self.commitSelection(ids),
      seekLocal: (ms) => self.seekLocal(ms),
      startGhost: () => self.startGhost(),
      endGhost: () => self.endGhost(),
      pasteAtPointer: () => self.pasteAtPointer(),
      abortDrag: () => self.abortDrag(),
      duplicate: (ids) => self.duplicate(ids),
      split: (ms) => self.split(ms),
      addMarker: (ms) => self.addMarker(ms),
      editMarkerLabel: (id, clientX, clientY) => self.editMarkerLabel(id, clientX, clientY),
    };
  }

  private get canvas(): HTMLCanvasElement {
    return this.stage.canvas!;
  }

  // --- Life cycle ---

  attach(): void {
    const canvas = this.canvas;
    takeInput(canvas, 'Timeline-Editor');
    canvas.setAttribute('role', 'application');
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window, type: K, listener: (event: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions) =>
      listen(this.detachers, target, type, listener, options);
    on(canvas, 'pointerdown', (event) => this.onPointerDown(event));
    on(canvas, 'pointermove', (event) => this.onPointerMove(event));
    on(canvas, 'pointerup', (event) => this.onPointerUp(event));
    on(canvas, 'pointercancel', (event) => this.onPointerUp(event));
    on(canvas, 'wheel', (event) => this.onWheel(event), { passive: false });
    on(canvas, 'dblclick', (event) => this.onDoubleClick(event));
    on(canvas, 'contextmenu', (event) => this.onContextMenu(event));
    on(canvas, 'pointerenter', () => this.onPointerEnter());
    on(canvas, 'pointerleave', () => this.onPointerLeave());
    on(window, 'keydown', (event) => this.onKeyDown(event));
    on(window, 'pointerdown', (event) => (this.focused = event.target === canvas), { capture: true });
    this.detachers.push(this.stage.onResize(() => this.renderScene()));
  }

  detach(): void {
    for (const detach of this.detachers) detach();
    this.detachers = [];
    if (this.hoverFrame) cancelAnimationFrame(this.hoverFrame);
    this.hoverFrame = 0;
    this.dismissMenu?.();
    this.dismissMenu = null;
  }

  setProps(props: TimelineProps): void {
    const previous = this.props;
    this.props = props;
    this.selection = new Set(props.selection);
    if (previous && previous.playback_state !== 'Running' && props.playback_state === 'Running') {
      this.hoverMs = null;
      this.callbacks.onHoverTime?.(null);
    }
    if (previous && previous.playhead_ms !== props.playhead_ms) this.localPlayhead = null;
    const onlyPlayhead =
      previous !== null &&
      previous.sequence === props.sequence &&
      previous.view === props.view &&
      previous.selection === props.selection &&
      previous.selected_marker === props.selected_marker &&
      previous.snap === props.snap &&
      previous.ruler_mode === props.ruler_mode &&
      previous.playback_state === props.playback_state;
    if (onlyPlayhead) {
      this.stage.setPlayheadX(timeToX(props.view, this.playheadMs));
      this.follow();
      return;
    }
    if (!previous || previous.sequence !== props.sequence) this.layout = new TrackLayout(props.sequence);
    this.renderScene();
    // The handles were placed for the segments and view as they were: after a drop, an undo or a
    // scroll they are placed again for what now lies under the resting pointer.
    if (this.inside && this.pointer && !this.down && !this.pasteBuffer && (previous?.sequence !== props.sequence || previous?.view !== props.view)) {
      this.updateHover(this.pointer.x, this.pointer.y);
    }
    this.follow();
  }

  setLinkedHover(ms: number | null): void {
    this.linkedHoverMs = ms;
    if (!this.inside) this.showLinkedHover();
  }

  resize(): void {
    this.stage.resize(this.lane.clientWidth, this.lane.clientHeight);
    this.renderScene();
    this.stage.present();
  }

  renderScene(selection?: Set<string> | null, sequence?: Sequence): void {
    const props = this.props;
    if (!props) return;
    const shown = sequence ?? this.preview?.sequence ?? props.sequence;
    const layout = shown === props.sequence ? this.layout : new TrackLayout(shown);
    const scene = buildScene(props.view, layout, shown, {
      selection: selection ?? this.preview?.selection ?? this.selection,
      selectedMarker: props.selected_marker ?? null,
      playheadMs: this.playheadMs,
      rulerMode: props.ruler_mode ?? 'time',
      bpm: shown?.bpm ?? 120,
      canvasHeight: this.stage.height,
    });
    this.stage.render(scene);
  }

  // --- Helpers ---

  private get playheadMs(): number {
    return this.localPlayhead ?? this.props?.playhead_ms ?? 0;
  }

  private context(): DragContext | null {
    const props = this.props;
    if (!props?.sequence) return null;
    return { view: props.view, layout: this.layout, sequence: props.sequence, selection: [...this.selection], snap: props.snap, playheadMs: this.playheadMs };
  }

  private point(event: MouseEvent): { x: number; y: number } {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  private report(edits: TimelineEdit[]): void {
    for (const edit of edits) this.callbacks.onEditSequence?.(edit);
  }

  private commitSelection(ids: string[]): void {
    this.selection = new Set(ids);
    this.callbacks.onSelectionChange?.([...ids]);
    this.renderScene();
  }

  private seekLocal(ms: number): void {
    this.localPlayhead = ms;
    if (this.props) this.stage.setPlayheadX(timeToX(this.props.view, ms));
    this.callbacks.onSeek?.(ms);
  }

  private follow(): void {
    const props = this.props;
    if (!props || props.playback_state !== 'Running' || this.drag) return;
    const next = followPlayhead(props.view, this.playheadMs);
    if (next) this.callbacks.onViewChange?.(next);
  }

  private isLocked(segment: Segment): boolean {
    return this.layout.track(this.layout.segmentTrack(segment))?.lock === true;
  }

  // --- Pointer ---

  private onPointerEnter(): void {
    this.inside = true;
    const active = document.activeElement;
    if (!isTextTarget(active)) this.canvas.focus({ preventScroll: true });
  }

  private onPointerLeave(): void {
    this.inside = false;
    this.hoverX = null;
    this.stage.setResizeHandles([]);
    this.stage.setFadeHandles([]);
    this.stage.setTrackDivider(null);
    this.stage.setMarkerLabel(null);
    this.canvas.style.cursor = '';
    this.setHover(null);
    this.showLinkedHover();
  }

  private onPointerDown(event: PointerEvent): void {
    const props = this.props;
    const context = this.context();
    if (!props || !context) return;
    const { x, y } = this.point(event);
    this.pointer = { x, y };
    this.shift = event.shiftKey;
    this.ghostEndedByPress = false;
    if (this.pasteBuffer) {
      if (event.button === 0) {
        const pasted = this.pasteAtPointer();
        if (pasted && !event.ctrlKey && !event.metaKey) this.endGhost();
      } else {
        this.endGhost();
        this.ghostEndedByPress = true;
      }
      return;
    }
    if (event.button !== 0) return;
    const hit = hitTest(props.view, this.layout, context.sequence, x, y);
    this.down = { x, y, hit, pointerId: event.pointerId };
    this.moved = false;
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured.
    }
    if (hit.kind === 'segment') {
      const result = selectOnPointerDown(context.sequence, [...this.selection], this.anchorId, hit.segment_id, modifiersOf(event));
      this.anchorId = result.anchorId;
      this.pendingReduceId = result.pendingReduceId;
      if (result.changed) this.commitSelection(result.selection);
    }
    this.drag = dragStart(hit, x, y, { ...context, selection: [...this.selection] }, modifiersOf(event));
    this.stage.setResizeHandles([]);
    this.stage.setFadeHandles([]);
    this.stage.setHoverLine(null);
    if (hit.kind === 'ruler') this.seekLocal(Math.max(0, hit.time_ms));
  }

  private onPointerMove(event: PointerEvent): void {
    const props = this.props;
    if (!props) return;
    const { x, y } = this.point(event);
    this.pointer = { x, y };
    this.shift = event.shiftKey;
    if (this.pasteBuffer && !this.drag) this.updateGhost();
    if (!this.drag) {
      if (!this.down && !this.pasteBuffer) this.updateHover(x, y);
      return;
    }
    const down = this.down!;
    if (!this.moved && Math.hypot(x - down.x, y - down.y) < DRAG_THRESHOLD_PX) return;
    this.moved = true;
    const context = this.context();
    if (!context) return;
    const result = dragMove(this.drag, x, y, context, modifiersOf(event));
    this.showDragResult(result, context);
  }

  private showDragResult(result: ReturnType<typeof dragMove>, context: DragContext): void {
    const view = context.view;
    if ('seek' in result) {
      this.seekLocal(result.seek);
    } else if ('marquee' in result) {
      this.preview = { sequence: context.sequence, selection: new Set(result.selection) };
      this.renderScene();
      this.stage.setMarquee(result.marquee);
    } else {
      const sequence = applyEdits(context.sequence, result.edits);
      this.preview = { sequence, selection: null };
      this.renderScene();
      if (this.drag?.kind === 'track_resize') {
        const layout = new TrackLayout(sequence);
        const index = this.drag.trackIndex;
        this.stage.setTrackDivider(layout.trackTopY(index, view) + layout.trackHeight(index));
      }
    }
    this.stage.setGuides((result.guides ?? []).map((time) => timeToX(view, time)));
  }

  private onPointerUp(event: PointerEvent): void {
    try {
      if (this.canvas.hasPointerCapture(event.pointerId)) this.canvas.releasePointerCapture(event.pointerId);
    } catch {
      // Released already.
    }
    this.stage.setGuides([]);
    this.stage.setMarquee(null);
    this.stage.setTrackDivider(null);
    const drag = this.drag;
    const down = this.down;
    const context = this.context();
    this.drag = null;
    this.down = null;
    this.preview = null;
    if (!down || !context) return;
    const { x, y } = this.point(event);
    if (drag && this.moved) {
      const result = dragMove(drag, x, y, context, modifiersOf(event));
      if ('edits' in result) this.report(result.edits);
      else if ('marquee' in result) this.commitSelection(result.selection);
      this.renderScene();
    } else if (!this.moved) {
      const plain = !event.shiftKey && !event.ctrlKey && !event.metaKey;
      if (down.hit.kind === 'segment' && this.pendingReduceId === down.hit.segment_id && plain) {
        this.anchorId = down.hit.segment_id;
        this.commitSelection([down.hit.segment_id]);
      } else if (down.hit.kind === 'empty' && plain) {
        this.commitSelection([]);
        this.seekLocal(Math.max(0, down.hit.time_ms));
      } else {
        this.renderScene();
      }
    }
    this.pendingReduceId = null;
    this.moved = false;
    this.updateHover(x, y);
  }

  private onWheel(event: WheelEvent): void {
    event.preventDefault();
    const props = this.props;
    if (!props) return;
    const { x } = this.point(event);
    const next = wheelView(props.view, { deltaX: event.deltaX, deltaY: event.deltaY, x, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey }, this.layout.contentHeight, this.stage.height);
    this.callbacks.onViewChange?.(next);
  }

  private onDoubleClick(event: MouseEvent): void {
    const props = this.props;
    const sequence = props?.sequence;
    if (!props || !sequence) return;
    const { x, y } = this.point(event);
    const hit = hitTest(props.view, this.layout, sequence, x, y);
    if (hit.kind === 'marker') this.editMarkerLabel(hit.marker_id, event.clientX, event.clientY);
    else if (hit.kind === 'marker-lane') this.addMarker(hit.time_ms);
  }

  // --- Hover ---

  private updateHover(x: number, y: number): void {
    const props = this.props;
    const sequence = props?.sequence;
    if (!props || !sequence) return;
    const hit = hitTest(props.view, this.layout, sequence, x, y);
    let cursor = '';
    const resize: { x: number; y: number; height: number; active: boolean }[] = [];
    const fades: { x: number; y: number; active: boolean }[] = [];
    let divider: number | null = null;
    let markerLabel: { x: number; text: string } | null = null;
    if (hit.kind === 'segment') {
      const segment = sequence.segments.find((candidate) => candidate.id === hit.segment_id);
      if (segment && !this.isLocked(segment)) {
        const rect = segmentRect(props.view, this.layout, segment);
        resize.push({ x: rect.x, y: rect.y, height: rect.height, active: hit.zone === 'links' });
        resize.push({ x: rect.x + rect.width, y: rect.y, height: rect.height, active: hit.zone === 'rechts' });
        if (rect.width > 12) {
          const [fadeIn, fadeOut] = fadeWidths(props.view, segment, rect.width);
          fades.push({ x: rect.x + fadeIn, y: rect.y, active: hit.zone === 'fade_in' });
          fades.push({ x: rect.x + rect.width - fadeOut, y: rect.y, active: hit.zone === 'fade_out' });
        }
        cursor = hit.zone === 'body' ? 'grab' : 'ew-resize';
      }
    } else if (hit.kind === 'track-resize') {
      cursor = 'ns-resize';
      divider = this.layout.trackTopY(hit.track_index, props.view) + this.layout.trackHeight(hit.track_index);
    } else if (hit.kind === 'marker') {
      const marker = sequence.markers.find((candidate) => candidate.id === hit.marker_id);
      cursor = 'ew-resize';
      if (marker) markerLabel = { x: timeToX(props.view, marker.time_ms), text: marker.label || 'Marker' };
    }
    this.canvas.style.cursor = cursor;
    this.stage.setResizeHandles(resize);
    this.stage.setFadeHandles(fades);
    this.stage.setTrackDivider(divider);
    this.stage.setMarkerLabel(markerLabel?.x ?? null, markerLabel?.text);
    this.hoverX = x;
    this.stage.setHoverLine(x);
    if (props.playback_state !== 'Running') this.setHover(Math.max(0, xToTime(props.view, x)));
  }

  /** Hover reports are coalesced to one per animation frame with the latest value. */
  private setHover(ms: number | null): void {
    this.hoverMs = ms;
    if (this.hoverFrame) return;
    this.hoverFrame = requestAnimationFrame(() => {
      this.hoverFrame = 0;
      this.callbacks.onHoverTime?.(this.hoverMs);
    });
  }

  private showLinkedHover(): void {
    const props = this.props;
    if (!props) return;
    if (this.linkedHoverMs === null) {
      this.stage.setHoverLine(null);
      return;
    }
    const x = timeToX(props.view, this.linkedHoverMs);
    this.stage.setHoverLine(x >= 0 && x <= props.view.canvas_width ? x : null);
  }

  // --- Ghost ---

  private startGhost(): void {
    const sequence = this.props?.sequence;
    if (!sequence) return;
    const buffer = pasteBufferOf(sequence, this.layout, [...this.selection]);
    if (!buffer) return;
    this.pasteBuffer = buffer;
    this.callbacks.onCopy?.([...this.selection]);
    this.stage.setResizeHandles([]);
    this.stage.setFadeHandles([]);
    this.stage.setHoverLine(null);
    if (this.pointer) this.updateGhost();
  }

  private ghostAtPointer() {
    const props = this.props;
    if (!props?.sequence || !this.pasteBuffer || !this.pointer) return null;
    return ghostClips(props.sequence, this.layout, props.view, this.pasteBuffer, this.pointer.x, this.pointer.y, props.snap, this.playheadMs);
  }

  private updateGhost(): void {
    const clips = this.ghostAtPointer();
    const props = this.props;
    if (!clips || !props) return;
    this.stage.setGhost(ghostBoxes(this.layout, props.view, clips));
    this.stage.setGuides(clips.flatMap((clip) => [timeToX(props.view, clip.start), timeToX(props.view, clip.end)]));
    this.canvas.dataset.ghost = clips.some((clip) => clip.collides) ? 'invalid' : 'valid';
  }

  private pasteAtPointer(): boolean {
    const clips = this.ghostAtPointer();
    if (!clips) return false;
    const result = ghostPasteEdits(clips);
    if (!result) return false;
    this.report(result.edits);
    this.commitSelection(result.selection);
    return true;
  }

  private endGhost(): void {
    this.pasteBuffer = null;
    this.stage.setGhost([]);
    this.stage.setGuides([]);
    delete this.canvas.dataset.ghost;
  }

  // --- Keyboard (the keys themselves are in timeline-keys.ts) ---

  private onKeyDown(event: KeyboardEvent): void {
    if (isTextTarget(event.target) || !this.props) return;
    if (handleTimelineKey(this.host, event)) event.preventDefault();
  }

  private abortDrag(): void {
    this.drag = null;
    this.down = null;
    this.preview = null;
    this.stage.setGuides([]);
    this.stage.setMarquee(null);
    this.stage.setTrackDivider(null);
    this.renderScene();
  }

  // --- Actions shared by keys and menus ---

  private addMarker(ms: number): void {
    this.report([{ type: 'AddMarker', marker: { id: newItemId(), time_ms: Math.max(0, Math.round(ms)), label: '', color: MARKER_COLOR, kind: 'Cue' } }]);
  }

  private duplicate(ids: string[]): void {
    const sequence = this.props?.sequence;
    if (!sequence) return;
    const { edits, selection } = duplicateEdits(sequence, ids);
    this.report(edits);
    if (edits.length > 0) this.commitSelection(selection);
  }

  private split(ms: number): void {
    const sequence = this.props?.sequence;
    if (!sequence) return;
    const { edits, selection } = splitEdits(sequence, [...this.selection], ms);
    if (edits.length === 0) return;
    this.report(edits);
    this.commitSelection(selection);
  }

  private editMarkerLabel(markerId: string, clientX: number, clientY: number): void {
    const marker = this.props?.sequence?.markers.find((candidate) => candidate.id === markerId);
    if (!marker) return;
    openLabelEditor(clientX, clientY, marker.label, this.stage.getTheme(), (label) => {
      this.report([{ type: 'UpdateMarker', marker_id: markerId, changes: { label } }]);
    });
  }

  // --- Context menu (its entries are in timeline-menus.ts) ---

  private onContextMenu(event: MouseEvent): void {
    event.preventDefault();
    this.dismissMenu?.();
    this.dismissMenu = null;
    // A right click during the ghost only ends it: the press came first and ended it already.
    if (this.pasteBuffer || this.ghostEndedByPress) {
      this.endGhost();
      this.ghostEndedByPress = false;
      return;
    }
    const props = this.props;
    const sequence = props?.sequence;
    if (!props || !sequence) return;
    const { x, y } = this.point(event);
    const hit = hitTest(props.view, this.layout, sequence, x, y);
    // Any zone of a segment but its fade handles acts on the selection, which takes the segment first.
    const onSegment = hit.kind === 'segment' && hit.zone !== 'fade_in' && hit.zone !== 'fade_out' && sequence.segments.some((segment) => segment.id === hit.segment_id);
    if (onSegment && !this.selection.has(hit.segment_id)) {
      this.anchorId = hit.segment_id;
      this.commitSelection([hit.segment_id]);
    }
    const entries = contextMenuEntries(this.host, sequence, hit, x, event);
    if (entries) this.dismissMenu = openMenu(event.clientX, event.clientY, entries, this.stage.getTheme());
  }


}

