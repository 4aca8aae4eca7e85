// The vertical layout of the tracks: content tops and heights in index order, and the queries
// that map a canvas y to a track (all take the view for the vertical scroll).
import { DEFAULT_TRACK_HEIGHT, RULER_HEIGHT, TRACK_CHANGE_BIAS_PX, clampTrackHeight } from './constants';
import type { Segment, Sequence, Track, ViewState } from './types';

export class TrackLayout {
  readonly tracks: Track[];
  readonly tops: number[];
  readonly heights: number[];
  readonly contentHeight: number;
  private readonly positionByIndex = new Map<number, number>();
  private readonly indexById = new Map<string, number>();

  constructor(sequence: Sequence | null) {
    this.tracks = [...(sequence?.tracks ?? [])].sort((a, b) => a.index - b.index);
    this.tops = [];
    this.heights = [];
    let top = 0;
    this.tracks.forEach((track, position) => {
      const height = clampTrackHeight(track.height_override ?? DEFAULT_TRACK_HEIGHT);
      this.tops.push(top);
      this.heights.push(height);
      top += height;
      if (!this.positionByIndex.has(track.index)) this.positionByIndex.set(track.index, position);
      this.indexById.set(track.id, track.index);
    });
    this.contentHeight = top;
  }

  track(index: number): Track | null {
    const position = this.positionByIndex.get(index);
    return position === undefined ? null : this.tracks[position]!;
  }

  trackTopY(index: number, view: ViewState): number {
    const position = this.positionByIndex.get(index);
    return position === undefined ? RULER_HEIGHT : RULER_HEIGHT + this.tops[position]! - view.scroll_offset_y;
  }

  trackHeight(index: number): number {
    const position = this.positionByIndex.get(index);
    return position === undefined ? DEFAULT_TRACK_HEIGHT : this.heights[position]!;
  }

  /** The track number a segment is laid out on: its `track_id`'s track, else its own `track`. */
  segmentTrack(segment: Segment): number {
    const byId = segment.track_id ? this.indexById.get(segment.track_id) : undefined;
    return byId ?? segment.track;
  }

  trackAt(y: number, view: ViewState): Track | null {
    if (y < RULER_HEIGHT) return null;
    return this.trackAtContent(y - RULER_HEIGHT + view.scroll_offset_y);
  }

  /**
   * As `trackAt`, but the probe is moved `bias` px away from the centre of the initial track, so a
   * moved segment changes track before the pointer reaches the boundary. Null above the tracks' top.
   */
  biasedTrackAt(y: number, view: ViewState, initialIndex: number, bias = TRACK_CHANGE_BIAS_PX): Track | null {
    if (y < RULER_HEIGHT || this.tracks.length === 0) return null;
    const content = y - RULER_HEIGHT + view.scroll_offset_y;
    const position = this.positionByIndex.get(initialIndex);
    const centre = position === undefined ? content : this.tops[position]! + this.heights[position]! / 2;
    const probe = content < centre ? content - bias : content + bias;
    if (probe < 0) return this.tracks[0]!;
    if (probe >= this.contentHeight) return this.tracks[this.tracks.length - 1]!;
    return this.trackAtContent(probe);
  }

  private trackAtContent(content: number): Track | null {
    if (content < 0) return null;
    // Binary search over the tops.
    let lo = 0;
    let hi = this.tracks.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const top = this.tops[mid]!;
      if (content < top) hi = mid - 1;
      else if (content >= top + this.heights[mid]!) lo = mid + 1;
      else return this.tracks[mid]!;
    }
    return null;
  }

  get lowestIndex(): number | null {
    return this.tracks.length > 0 ? this.tracks[0]!.index : null;
  }
  get highestIndex(): number | null {
    return this.tracks.length > 0 ? this.tracks[this.tracks.length - 1]!.index : null;
  }
}
