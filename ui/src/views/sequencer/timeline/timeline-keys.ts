// The timeline's keyboard, on the window: the shortcuts with Ctrl or Meta first, then the keys as
// given, then m and s. Each handled key answers true, so that its browser default is suppressed.
import { KEY_ZOOM_FACTOR } from '../../../lib/model/timeline/constants';
import type { TimelineEdit } from '../../../lib/model/timeline/edits';
import { fitView, nudgeEdits, nudgeStep, zoomAroundCentre } from '../../../lib/model/timeline/operations';
import type { TimelineHost } from './host';

/** Whether key events from this element belong to a text field rather than the timeline. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** Runs the key's action; answers whether the key was the timeline's. */
export function handleTimelineKey(host: TimelineHost, event: KeyboardEvent): boolean {
  return handleShortcut(host, event) || handleKey(host, event);
}

/** The keys with Ctrl or Meta held, by the lower-cased key. */
function handleShortcut(host: TimelineHost, event: KeyboardEvent): boolean {
  if (!event.ctrlKey && !event.metaKey) return false;
  const sequence = host.props.sequence;
  switch (event.key.toLowerCase()) {
    case 'z':
      if (event.shiftKey) host.callbacks.onRedo?.();
      else host.callbacks.onUndo?.();
      return true;
    case 'y':
      host.callbacks.onRedo?.();
      return true;
    case 'a':
      if (sequence) host.commitSelection(sequence.segments.map((segment) => segment.id));
      return true;
    case 'c':
      if (host.selection.size > 0) host.startGhost();
      return true;
    case 'v':
      if (host.ghostActive) host.pasteAtPointer();
      else host.callbacks.onPaste?.();
      return true;
    case 'd':
      host.duplicate([...host.selection]);
      return true;
    case '0':
      if (sequence) host.callbacks.onViewChange?.(fitView(host.props.view, sequence.duration_ms));
      return true;
  }
  return false;
}

/** The keys as given (also with Ctrl or Meta when no shortcut took them), then m and s. */
function handleKey(host: TimelineHost, event: KeyboardEvent): boolean {
  const props = host.props;
  const sequence = props.sequence;
  switch (event.key) {
    case 'Delete':
    case 'Backspace':
      // Only with the canvas focused, so Delete in another panel never removes segments.
      if (!host.focused || host.selection.size === 0) return false;
      host.report([...host.selection].map((id) => ({ type: 'RemoveSegment', segment_id: id }) as TimelineEdit));
      host.commitSelection([]);
      return true;
    case ' ':
      if (props.playback_state === 'Running') {
        host.callbacks.onTransport?.('pause');
      } else {
        if (host.hoverMs !== null) host.seekLocal(host.hoverMs);
        host.callbacks.onTransport?.('play');
      }
      return true;
    case 'Home':
      host.callbacks.onSeek?.(0);
      return true;
    case 'End':
      if (sequence) host.callbacks.onSeek?.(sequence.duration_ms);
      return true;
    case 'ArrowLeft':
    case 'ArrowRight': {
      const sign = event.key === 'ArrowLeft' ? -1 : 1;
      if (sequence && host.selection.size > 0 && !event.altKey) {
        host.report(nudgeEdits(sequence, host.layout, [...host.selection], sign * nudgeStep(props.snap, event.shiftKey)));
      } else {
        const duration = sequence?.duration_ms ?? 0;
        const next = Math.min(duration, Math.max(0, Math.round(host.playheadMs) + sign * (event.shiftKey ? 10 : 1)));
        host.seekLocal(next);
      }
      return true;
    }
    case 'Escape':
      if (host.ghostActive) {
        host.endGhost();
      } else if (host.dragging) {
        host.abortDrag();
      } else {
        host.commitSelection([]);
      }
      return true;
    case '+':
    case '=':
      host.callbacks.onViewChange?.(zoomAroundCentre(props.view, KEY_ZOOM_FACTOR));
      return true;
    case '-':
    case '_':
      host.callbacks.onViewChange?.(zoomAroundCentre(props.view, 1 / KEY_ZOOM_FACTOR));
      return true;
  }
  if (event.ctrlKey || event.metaKey) return false;
  switch (event.key.toLowerCase()) {
    case 'm':
      host.addMarker(host.playheadMs);
      return true;
    case 's':
      host.split(host.playheadMs);
      return true;
  }
  return false;
}
