// Where fixtures and their LEDs sit on the canvas grid, and how view pixels map to grid cells.
// Cells are the grid's unit; one cell is CELL_PX × zoom CSS pixels; the grid origin lies at the
// view's centre moved by the pan.
import type { Fixture } from '../../model/device-math';
import type { Placement } from '../../model/project-document';

export const CELL_PX = 32;
export const ZOOM_MIN = 0.05;
export const ZOOM_MAX = 12;
export const FIT_MARGIN_PX = 56;

export type StartCorner = 'ObenLinks' | 'ObenRechts' | 'UntenLinks' | 'UntenRechts';

export interface FixtureShape {
  led_count: number;
  matrix_breite?: number;
  matrix_serpentin?: boolean;
  matrix_vertikal?: boolean;
  matrix_start?: string;
}

export interface View {
  width: number;
  height: number;
  zoom: number;
  panX: number;
  panY: number;
}

export interface CellBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A placed fixture with its box in cells. */
export interface PlacedFixture {
  fixture: Fixture;
  placement: Placement;
  rotation: number;
  box: CellBox;
  /** Unrotated columns and rows. */
  W: number;
  H: number;
}

const count = (shape: FixtureShape) => Math.max(0, Math.floor(shape.led_count || 0));
const isMatrix = (shape: FixtureShape) => (shape.matrix_breite ?? 0) > 0;

/** Columns W and rows H of a fixture before rotation. */
export function fixtureSize(shape: FixtureShape): { W: number; H: number } {
  const leds = count(shape);
  if (!isMatrix(shape)) return { W: leds, H: 1 };
  const W = Math.floor(shape.matrix_breite!);
  return { W, H: Math.ceil(leds / W) };
}

export const normalRotation = (rotation: number) => ((Math.round(rotation || 0) % 360) + 360) % 360;
const turnsSideways = (rotation: number) => rotation === 90 || rotation === 270;

/** The box of a fixture in cells at its placement. */
export function boxOf(shape: FixtureShape, placement: Placement): CellBox {
  const { W, H } = fixtureSize(shape);
  const sideways = turnsSideways(normalRotation(placement.rotation));
  return { x: placement.x, y: placement.y, w: sideways ? H : W, h: sideways ? W : H };
}

/** The placed fixtures, in fixture order. */
export function placedFixtures(fixtures: Fixture[], placements: Record<string, Placement> | undefined): PlacedFixture[] {
  if (!placements) return [];
  const placed: PlacedFixture[] = [];
  for (const fixture of fixtures) {
    const placement = placements[fixture.id];
    if (!placement) continue;
    const { W, H } = fixtureSize(fixture);
    placed.push({ fixture, placement, rotation: normalRotation(placement.rotation), box: boxOf(fixture, placement), W, H });
  }
  return placed;
}

export const geometryKey = (shape: FixtureShape) =>
  `${count(shape)}:${shape.matrix_breite ?? 0}:${shape.matrix_serpentin ?? true}:${shape.matrix_vertikal ?? false}:${shape.matrix_start ?? 'ObenLinks'}`;

/** For each LED index, its cell index row × W + column inside the unrotated fixture. */
export function ledCellMap(shape: FixtureShape): Int32Array {
  const leds = count(shape);
  const map = new Int32Array(leds);
  if (!isMatrix(shape)) {
    for (let i = 0; i < leds; i++) map[i] = i;
    return map;
  }
  const { W, H } = fixtureSize(shape);
  if (W === 0 || H === 0) return map;
  const vertical = shape.matrix_vertikal ?? false;
  const serpentine = shape.matrix_serpentin ?? true;
  const start = shape.matrix_start ?? 'ObenLinks';
  const runLength = vertical ? H : W;
  const last = W * H - 1;
  for (let i = 0; i < leds; i++) {
    const j = Math.min(i, last);
    const run = Math.floor(j / runLength);
    let position = j % runLength;
    if (serpentine && run % 2 === 1) position = runLength - 1 - position;
    let column = Math.min(vertical ? run : position, W - 1);
    let row = Math.min(vertical ? position : run, H - 1);
    if (start === 'ObenRechts' || start === 'UntenRechts') column = W - 1 - column;
    if (start === 'UntenLinks' || start === 'UntenRechts') row = H - 1 - row;
    map[i] = row * W + column;
  }
  return map;
}

/** A cell (column c, row r) of the unrotated W × H fixture, turned with the box. */
export function turnCell(c: number, r: number, W: number, H: number, rotation: number): [number, number] {
  switch (rotation) {
    case 90:
      return [H - 1 - r, c];
    case 180:
      return [W - 1 - c, H - 1 - r];
    case 270:
      return [r, W - 1 - c];
    default:
      return [c, r];
  }
}

export const cellSize = (zoom: number) => CELL_PX * zoom;
export const originOf = (view: View) => ({ x: view.width / 2 + view.panX, y: view.height / 2 + view.panY });

/** The cell under a point of the view. */
export function cellAt(view: View, x: number, y: number): { cx: number; cy: number } {
  const cell = cellSize(view.zoom);
  const origin = originOf(view);
  return { cx: Math.floor((x - origin.x) / cell), cy: Math.floor((y - origin.y) / cell) };
}

export const contains = (box: CellBox, cx: number, cy: number) => cx >= box.x && cx < box.x + box.w && cy >= box.y && cy < box.y + box.h;

/** The first placed fixture, in fixture order, whose box holds the cell. */
export function fixtureAt(placed: PlacedFixture[], cx: number, cy: number): PlacedFixture | null {
  return placed.find((entry) => contains(entry.box, cx, cy)) ?? null;
}

/** A box in view pixels. */
export function pixelBox(view: View, box: CellBox) {
  const cell = cellSize(view.zoom);
  const origin = originOf(view);
  return { left: origin.x + box.x * cell, top: origin.y + box.y * cell, width: box.w * cell, height: box.h * cell };
}

export function boundsOf(boxes: CellBox[]): { minX: number; minY: number; maxX: number; maxY: number } | null {
  if (boxes.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const box of boxes) {
    minX = Math.min(minX, box.x);
    minY = Math.min(minY, box.y);
    maxX = Math.max(maxX, box.x + box.w);
    maxY = Math.max(maxY, box.y + box.h);
  }
  return { minX, minY, maxX, maxY };
}

export const clampZoom = (zoom: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));

/** Zoom and pan that show every placed box with a margin; zoom 1 and pan 0 without any. */
export function fitView(boxes: CellBox[], width: number, height: number): { zoom: number; panX: number; panY: number } {
  const bounds = boundsOf(boxes);
  if (!bounds) return { zoom: 1, panX: 0, panY: 0 };
  const spanX = Math.max(1, bounds.maxX - bounds.minX);
  const spanY = Math.max(1, bounds.maxY - bounds.minY);
  const zoom = clampZoom(Math.min((width - FIT_MARGIN_PX) / spanX, (height - FIT_MARGIN_PX) / spanY) / CELL_PX);
  const cell = cellSize(zoom);
  const centreX = (bounds.minX + bounds.maxX) / 2;
  const centreY = (bounds.minY + bounds.maxY) / 2;
  return { zoom, panX: -centreX * cell, panY: -centreY * cell };
}

/** The zoom multiplied by `factor` (clamped), keeping the grid position under (x, y) in place. */
export function zoomAround(view: View, factor: number, x: number, y: number): { zoom: number; panX: number; panY: number } {
  const zoom = clampZoom(view.zoom * factor);
  const origin = originOf(view);
  const cell = cellSize(view.zoom);
  const gx = (x - origin.x) / cell;
  const gy = (y - origin.y) / cell;
  const next = cellSize(zoom);
  return { zoom, panX: x - gx * next - view.width / 2, panY: y - gy * next - view.height / 2 };
}

/** LEDs of a fixture that the frame carries data for. */
export function ledsWithData(ledCount: number, pixelBytes: number, pixelOffset: number): number {
  return Math.max(0, Math.min(Math.max(0, ledCount), Math.floor((pixelBytes - 3 * Math.max(0, pixelOffset)) / 3)));
}

/** The average colour of LEDs from..to-1 (relative to the offset), sampling every `step`-th. */
export function averageColor(pixel: Uint8Array, offset: number, from: number, to: number, step = 1): [number, number, number] {
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  for (let i = from; i < to; i += step) {
    const at = 3 * (offset + i);
    r += pixel[at]!;
    g += pixel[at + 1]!;
    b += pixel[at + 2]!;
    n++;
  }
  if (n === 0) return [0, 0, 0];
  return [Math.round(r / n), Math.round(g / n), Math.round(b / n)];
}

export const sampleStep = (k: number) => Math.max(1, Math.ceil(k / 256));

export type LedDrawing = 'dots' | 'bars' | 'image';
export const DOTS_MIN_CELL_PX = 15;
export const DOTS_MAX_LEDS = 1024;
export const BARS_MIN_SIDE = 4096;

export function ledDrawing(cell: number, ledCount: number, W: number, H: number): LedDrawing {
  if (cell >= DOTS_MIN_CELL_PX && ledCount <= DOTS_MAX_LEDS) return 'dots';
  if (W > BARS_MIN_SIDE || H > BARS_MIN_SIDE) return 'bars';
  return 'image';
}

/** The LED range of each of n bars over K LEDs: bar b covers floor(bK/n) .. floor((b+1)K/n) - 1. */
export function barRanges(k: number, longerSidePx: number): [number, number][] {
  const n = Math.min(k, Math.max(4, Math.floor(longerSidePx / 3)));
  const ranges: [number, number][] = [];
  for (let b = 0; b < n; b++) ranges.push([Math.floor((b * k) / n), Math.floor(((b + 1) * k) / n)]);
  return ranges;
}

/**
 * Cells for the fixtures that have no placement: one row right of the current layout (2 cells
 * gap), starting at its top, each next one its unrotated width + 1 further; at (0, 0) when nothing
 * is placed.
 */
export function rowPlacements(fixtures: Fixture[], placements: Record<string, Placement>): { id: string; x: number; y: number }[] {
  const placedBoxes = placedFixtures(fixtures, placements).map((entry) => entry.box);
  const bounds = boundsOf(placedBoxes);
  let x = bounds ? bounds.maxX + 2 : 0;
  const y = bounds ? bounds.minY : 0;
  const plan: { id: string; x: number; y: number }[] = [];
  for (const fixture of fixtures) {
    if (placements[fixture.id]) continue;
    plan.push({ id: fixture.id, x, y });
    x += fixtureSize(fixture).W + 1;
  }
  return plan;
}
