import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AutoPlacer } from '../../src/lib/components/led-preview/autoplace';
import {
  averageColor,
  barRanges,
  boxOf,
  cellAt,
  fitView,
  fixtureAt,
  fixtureSize,
  ledCellMap,
  ledDrawing,
  ledsWithData,
  normalRotation,
  placedFixtures,
  rowPlacements,
  turnCell,
  zoomAround,
  type FixtureShape,
} from '../../src/lib/components/led-preview/geometry';
import { FitKeeper, boxInView } from '../../src/lib/components/led-preview/fit';
import { PreviewRenderer, staticKey, type Scene, type Surface } from '../../src/lib/components/led-preview/renderer';
import type { Fixture } from '../../src/lib/model/device-math';
import type { Placement } from '../../src/lib/model/project-document';
import { LedStateStore } from '../../src/lib/stores/led-state.svelte';
import { setTransport } from '../../src/lib/bridge/transport';
import { FakeTransport } from '../support/fake-transport';

const fixture = (id: string, led_count: number, extra: Partial<Fixture> = {}): Fixture => ({
  id,
  name: id,
  led_type: 'RGB',
  start_address: 1,
  universe: 0,
  led_count,
  ...extra,
});

/** The (column, row) of each LED. */
function positions(shape: FixtureShape): [number, number][] {
  const { W } = fixtureSize(shape);
  return [...ledCellMap(shape)].map((index) => [index % W, Math.floor(index / W)]);
}

describe('LED positions', () => {
  const matrix = (start: string, extra: Partial<FixtureShape> = {}): FixtureShape => ({
    led_count: 64,
    matrix_breite: 16,
    matrix_serpentin: true,
    matrix_start: start,
    ...extra,
  });

  it.each([
    // start corner, LED, column, row
    ['UntenRechts', 0, 15, 3],
    ['UntenRechts', 16, 0, 2],
    ['UntenRechts', 15, 0, 3],
    ['UntenRechts', 63, 15, 0],
    ['ObenLinks', 0, 0, 0],
    ['ObenLinks', 16, 15, 1],
    ['ObenRechts', 0, 15, 0],
    ['UntenLinks', 0, 0, 3],
  ])('16 × 4 serpentine from %s: LED %i at column %i row %i', (start, led, column, row) => {
    expect(positions(matrix(start))[led]).toEqual([column, row]);
  });

  it('a matrix that is not serpentine starts every row on the same side', () => {
    expect(positions(matrix('ObenLinks', { matrix_serpentin: false }))[16]).toEqual([0, 1]);
  });

  it('a vertical serpentine matrix runs down the columns', () => {
    const shape = { led_count: 12, matrix_breite: 3, matrix_vertikal: true, matrix_serpentin: true };
    expect(fixtureSize(shape)).toEqual({ W: 3, H: 4 });
    expect(positions(shape).slice(0, 9)).toEqual([
      [0, 0],
      [0, 1],
      [0, 2],
      [0, 3],
      [1, 3],
      [1, 2],
      [1, 1],
      [1, 0],
      [2, 0],
    ]);
  });

  it('a strip puts LED i at (i, 0); an incomplete last row is capped', () => {
    expect(positions({ led_count: 4 })).toEqual([
      [0, 0],
      [1, 0],
      [2, 0],
      [3, 0],
    ]);
    expect(fixtureSize({ led_count: 10, matrix_breite: 4 })).toEqual({ W: 4, H: 3 });
    expect(positions({ led_count: 10, matrix_breite: 4, matrix_serpentin: false }).at(-1)).toEqual([1, 2]);
  });

  it.each([
    // rotation, cell of (c=2, r=0) in a 10 × 1 box, turned
    [0, [2, 0]],
    [90, [0, 2]],
    [180, [7, 0]],
    [270, [0, 7]],
  ] as const)('turning (2, 0) of a 10 × 1 fixture by %i gives %j', (rotation, expected) => {
    expect(turnCell(2, 0, 10, 1, rotation)).toEqual(expected);
  });

  it.each([
    [0, 0],
    [90, 90],
    [450, 90],
    [-90, 270],
    [360, 0],
  ])('rotation %i is taken as %i', (rotation, normal) => {
    expect(normalRotation(rotation)).toBe(normal);
  });

  it('a box rotated by 90° is 1 × 10 and hit-tested on that box', () => {
    const strip = fixture('s', 10);
    const placements: Record<string, Placement> = { s: { x: 2, y: 3, rotation: 90 } };
    expect(boxOf(strip, placements.s!)).toEqual({ x: 2, y: 3, w: 1, h: 10 });
    const placed = placedFixtures([strip], placements);
    expect(fixtureAt(placed, 2, 12)?.fixture.id).toBe('s');
    expect(fixtureAt(placed, 2, 13)).toBeNull();
    expect(fixtureAt(placed, 3, 3)).toBeNull();
  });

  it('the first placed fixture in fixture order wins a shared cell', () => {
    const placed = placedFixtures([fixture('a', 4), fixture('b', 4)], { b: { x: 0, y: 0, rotation: 0 }, a: { x: 2, y: 0, rotation: 0 } });
    expect(fixtureAt(placed, 2, 0)?.fixture.id).toBe('a');
    expect(fixtureAt(placed, 1, 0)?.fixture.id).toBe('b');
  });
});

describe('LEDs with data and their colours', () => {
  it.each([
    // LED count, pixel bytes, offset, with data
    [50, 120 * 3, 100, 20],
    [50, 120 * 3, 0, 50],
    [50, 120 * 3, 120, 0],
    [50, 120 * 3, 200, 0],
    [50, 0, 0, 0],
    [30, 31 * 3 + 2, 1, 30],
  ])('%i LEDs, %i bytes, offset %i: %i', (leds, bytes, offset, expected) => {
    expect(ledsWithData(leds, bytes, offset)).toBe(expected);
  });

  it('averages are rounded per channel', () => {
    const pixel = new Uint8Array([255, 0, 0, 0, 0, 255, 10, 20, 31]);
    expect(averageColor(pixel, 0, 0, 2)).toEqual([128, 0, 128]);
    expect(averageColor(pixel, 1, 0, 2)).toEqual([5, 10, 143]);
    expect(averageColor(pixel, 0, 0, 0)).toEqual([0, 0, 0]);
  });

  it.each([
    [15, 1024, 1024, 1, 'dots'],
    [14.9, 10, 10, 1, 'image'],
    [15, 1025, 1025, 1, 'image'],
    [30, 5000, 5000, 1, 'bars'],
    [2, 4096, 4096, 1, 'image'],
    [2, 4097, 4097, 1, 'bars'],
  ] as const)('cell %f px, %i LEDs of %i × %i: %s', (cell, leds, W, H, drawing) => {
    expect(ledDrawing(cell, leds, W, H)).toBe(drawing);
  });

  it('bars split the LEDs evenly', () => {
    expect(barRanges(10, 12)).toEqual([
      [0, 2],
      [2, 5],
      [5, 7],
      [7, 10],
    ]);
    expect(barRanges(3, 300)).toHaveLength(3);
    expect(barRanges(5000, 300)).toHaveLength(100);
  });
});

describe('view arithmetic', () => {
  const view = { width: 800, height: 400, zoom: 1, panX: 0, panY: 0 };

  it('cells are counted from the origin at the view centre', () => {
    expect(cellAt(view, 400, 200)).toEqual({ cx: 0, cy: 0 });
    expect(cellAt(view, 399, 199)).toEqual({ cx: -1, cy: -1 });
    expect(cellAt({ ...view, zoom: 2, panX: 64 }, 400 + 64 + 64, 200)).toEqual({ cx: 1, cy: 0 });
  });

  it('zooming around a point keeps the grid position under it', () => {
    const next = zoomAround(view, 2, 600, 100);
    const before = { x: (600 - 400) / 32, y: (100 - 200) / 32 };
    const after = { x: (600 - (400 + next.panX)) / 64, y: (100 - (200 + next.panY)) / 64 };
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
    expect(zoomAround(view, 1000, 0, 0).zoom).toBe(12);
    expect(zoomAround(view, 0.0001, 0, 0).zoom).toBe(0.05);
  });

  it('fit puts the layout in the middle with a margin', () => {
    expect(fitView([], 800, 400)).toEqual({ zoom: 1, panX: 0, panY: 0 });
    const fit = fitView([{ x: 0, y: 0, w: 16, h: 4 }], 800, 400);
    expect(fit.zoom).toBeCloseTo((800 - 56) / 16 / 32);
    expect(fit.panX).toBeCloseTo(-8 * 32 * fit.zoom);
    expect(fit.panY).toBeCloseTo(-2 * 32 * fit.zoom);
    expect(fitView([{ x: 0, y: 0, w: 0, h: 0 }], 800, 400).zoom).toBe(344 / 32);
  });
});

describe('automatic placement', () => {
  function harness(fixtures: Fixture[], placements: Record<string, Placement> | undefined) {
    const state = { loading: false, placements, log: [] as string[] };
    const placer = new AutoPlacer({
      fixtures: () => fixtures,
      placements: () => state.placements,
      isLoading: () => state.loading,
      ensureCanvas: async () => {
        state.log.push('ensureCanvas');
        state.placements ??= {};
      },
      place: async (id, x, y) => {
        state.log.push(`place ${id} ${x} ${y}`);
        state.placements = { ...state.placements, [id]: { x, y, rotation: 0 } };
      },
      flush: async () => void state.log.push('flush'),
      fit: () => void state.log.push('fit'),
      reportError: (source, error) => void state.log.push(`error ${source} ${String(error)}`),
    });
    return { state, placer };
  }

  it('places everything in one row from (0, 0) and fits when nothing was placed', async () => {
    const { state, placer } = harness([fixture('m', 64, { matrix_breite: 16 }), fixture('s', 50)], undefined);
    await placer.check();
    expect(state.log).toEqual(['ensureCanvas', 'place m 0 0', 'place s 17 0', 'flush', 'fit']);
    expect(placer.check()).toBeNull();
  });

  it('waits while loading, then places the rest one row right of the layout without fitting', async () => {
    const fixtures = [fixture('a', 10), fixture('b', 4), fixture('c', 3)];
    const { state, placer } = harness(fixtures, { a: { x: 5, y: 2, rotation: 90 } });
    state.loading = true;
    expect(placer.check()).toBeNull();
    expect(state.log).toEqual([]);
    state.loading = false;
    await placer.check();
    expect(state.log).toEqual(['ensureCanvas', 'place b 8 2', 'place c 13 2', 'flush']);
  });

  it('stops as soon as loading starts', async () => {
    const fixtures = [fixture('a', 10), fixture('b', 4)];
    const { state, placer } = harness(fixtures, {});
    const place = placer['deps'].place;
    placer['deps'].place = async (id, x, y) => {
      await place(id, x, y);
      state.loading = true;
    };
    await placer.check();
    expect(state.log.filter((entry) => entry.startsWith('place'))).toEqual(['place a 0 0']);
    expect(state.log).not.toContain('flush');
  });

  it('one run at a time; a failure is reported', async () => {
    const { state, placer } = harness([fixture('a', 1)], {});
    const first = placer.check();
    expect(placer.check()).toBeNull();
    await first;
    const failing = harness([fixture('a', 1)], {});
    failing.placer['deps'].place = async () => {
      throw new Error('refused');
    };
    await failing.placer.check();
    expect(failing.state.log.at(-1)).toBe('error ledpreview.autoplace Error: refused');
    expect(state.log).toContain('flush');
  });

  it('rows follow the unrotated width', () => {
    const fixtures = [fixture('a', 4), fixture('b', 12, { matrix_breite: 3 }), fixture('c', 1)];
    expect(rowPlacements(fixtures, { a: { x: 0, y: -3, rotation: 90 } })).toEqual([
      { id: 'b', x: 3, y: -3 },
      { id: 'c', x: 7, y: -3 },
    ]);
  });
});

describe('adaptive preview interval', () => {
  let backend: FakeTransport;
  let clock: number;
  let store: LedStateStore;

  beforeEach(async () => {
    backend = new FakeTransport();
    setTransport(backend);
    clock = 1_000_000;
    store = new LedStateStore(() => clock);
    await store.subscribe_preview();
  });
  afterEach(() => setTransport(null));

  const sent = () => backend.callsOf('set_preview_interval').map((call) => call.args.frames);

  it('20 ms of drawing asks for 3; drawing below 8 ms brings it back to 1, at most one change a second', () => {
    store.report_draw_cost(20);
    expect(sent()).toEqual([3]);
    clock += 500;
    for (let i = 0; i < 20; i++) store.report_draw_cost(2);
    expect(sent()).toEqual([3]);
    clock += 600;
    store.report_draw_cost(2);
    expect(sent()).toEqual([3, 1]);
    expect(store.preview_interval).toBe(1);
  });

  it('the average moves with weight 0.2 and the interval stays within 1..30', () => {
    store.report_draw_cost(4);
    expect(sent()).toEqual([1]);
    store.report_draw_cost(24);
    expect(store.render_cost_avg_ms).toBeCloseTo(0.8 * 4 + 0.2 * 24);
    clock += 1000;
    store.report_draw_cost(10000);
    expect(sent()).toEqual([1, 30]);
  });

  it('an unchanged interval sends nothing', () => {
    store.report_draw_cost(9);
    clock += 5000;
    store.report_draw_cost(9);
    expect(sent()).toEqual([2]);
  });

  it('is ignored without a preview channel, and the last unsubscribe resets it', async () => {
    store.report_draw_cost(20);
    await store.unsubscribe_preview();
    expect([store.render_cost_avg_ms, store.preview_interval, store.interval_changed_at_ms]).toEqual([0, 0, 0]);
    store.report_draw_cost(20);
    expect(sent()).toEqual([3]);
    await store.subscribe_preview();
    store.report_draw_cost(20);
    expect(sent()).toEqual([3, 3]);
  });
});

/** A 2D context that records what is drawn: fills with their colours, images, layer builds. */
class RecordingContext {
  fills: string[] = [];
  arcs = 0;
  images = 0;
  putImages = 0;
  fillStyle = '';
  strokeStyle = '';
  lineWidth = 1;
  font = '';
  textAlign = '';
  textBaseline = '';
  shadowColor = '';
  shadowBlur = 0;
  shadowOffsetX = 0;
  /** Every shadow blur set on this context. */
  blurs: number[] = [];
  globalAlpha = 1;
  globalCompositeOperation = 'source-over';
  imageSmoothingEnabled = true;
  texts: string[] = [];
  private created: { data: Uint8ClampedArray; width: number; height: number }[] = [];
  setTransform() {}
  clearRect() {}
  fillRect() {
    this.fills.push(`rect ${this.fillStyle}`);
  }
  strokeRect() {}
  beginPath() {}
  closePath() {}
  moveTo() {}
  lineTo() {}
  arcTo() {}
  arc() {
    this.arcs++;
  }
  fill() {
    this.fills.push(this.fillStyle);
  }
  stroke() {}
  setLineDash() {}
  save() {}
  restore() {}
  translate() {}
  rotate() {}
  fillText(text: string) {
    this.texts.push(text);
  }
  drawImage() {
    this.images++;
  }
  putImageData() {
    this.putImages++;
  }
  createImageData(width: number, height: number) {
    const image = { data: new Uint8ClampedArray(width * height * 4), width, height };
    this.created.push(image);
    return image;
  }
  get lastImage() {
    return this.created.at(-1);
  }
}

function surfaces() {
  const made: RecordingContext[] = [];
  const factory = (width: number, height: number): Surface => {
    const ctx = new RecordingContext();
    made.push(ctx);
    return { width, height, getContext: () => ctx as unknown as CanvasRenderingContext2D };
  };
  return { made, factory };
}

function scene(overrides: Partial<Scene> & { fixtures: Fixture[]; placements: Record<string, Placement> }): Scene {
  const { fixtures, placements, ...rest } = overrides;
  return {
    placed: placedFixtures(fixtures, placements),
    view: { width: 800, height: 400, zoom: 1, panX: 0, panY: 0 },
    ratio: 1,
    themeId: 'light-dark',
    dark: true,
    polsterung: 0,
    selected: new Set(),
    hovered: null,
    pixel: new Uint8Array(0),
    background: () => '#1e1e1e',
    ...rest,
  };
}

describe('drawing', () => {
  const offsetStrip = fixture('s', 50, { pixel_offset: 100 });
  const at = { s: { x: -10, y: 0, rotation: 0 } };
  const frame = new Uint8Array(120 * 3).fill(200);

  it('at 15 px per cell or more, 20 LEDs with data are coloured dots and 30 are dim', () => {
    const { factory } = surfaces();
    const ctx = new RecordingContext();
    new PreviewRenderer(factory).draw(ctx as unknown as CanvasRenderingContext2D, scene({ fixtures: [offsetStrip], placements: at, pixel: frame, view: { width: 2000, height: 400, zoom: 0.5, panX: 0, panY: 0 } }));
    const dots = ctx.fills.filter((fill) => !fill.startsWith('rect') && !fill.startsWith('rgba(200'));
    expect(dots.filter((fill) => fill === 'rgb(200,200,200)')).toHaveLength(20);
    expect(dots.filter((fill) => fill === 'rgba(255,255,255,0.08)')).toHaveLength(30);
  });

  it('in the image mode only the 20 cells with data are set, and the lit body glows from one image', () => {
    const { factory, made } = surfaces();
    const ctx = new RecordingContext();
    new PreviewRenderer(factory).draw(ctx as unknown as CanvasRenderingContext2D, scene({ fixtures: [offsetStrip], placements: at, pixel: frame, view: { width: 800, height: 400, zoom: 0.25, panX: 0, panY: 0 } }));
    const image = made.at(-1)!.lastImage!;
    const opaque = [...image.data].filter((_, i) => i % 4 === 3 && image.data[i] === 255).length;
    expect(opaque).toBe(20);
    // background layer, glow (black and the three primaries), LED image, overlay layer
    expect(ctx.images).toBe(7);
  });

  it('a frame without bytes for a fixture leaves the idle fill and draws no LEDs', () => {
    const { factory } = surfaces();
    const ctx = new RecordingContext();
    new PreviewRenderer(factory).draw(ctx as unknown as CanvasRenderingContext2D, scene({ fixtures: [offsetStrip], placements: at, pixel: new Uint8Array(90 * 3) }));
    expect(ctx.fills).toEqual(['rgba(255,255,255,0.04)']);
    expect(ctx.arcs).toBe(0);
  });

  it('new pixels repaint the fixtures without rebuilding the layers; a selection rebuilds them', () => {
    const { factory } = surfaces();
    const renderer = new PreviewRenderer(factory);
    const ctx = new RecordingContext() as unknown as CanvasRenderingContext2D;
    const fixtures = [fixture('m', 64, { matrix_breite: 16 }), fixture('s', 50, { pixel_offset: 64 })];
    const placements = { m: { x: 0, y: 0, rotation: 0 }, s: { x: 0, y: 5, rotation: 0 } };
    for (let i = 0; i < 10; i++) renderer.draw(ctx, scene({ fixtures, placements, pixel: new Uint8Array(114 * 3).fill(i) }));
    expect(renderer.layer_builds).toBe(1);
    renderer.draw(ctx, scene({ fixtures, placements, selected: new Set(['m']) }));
    expect(renderer.layer_builds).toBe(2);
    expect(renderer.cacheSizes.maps).toBe(2);
    renderer.draw(ctx, scene({ fixtures: [fixtures[0]!], placements: { m: placements.m } }));
    expect(renderer.cacheSizes.maps).toBe(1);
  });

  it('the glow comes from a cached mask per body size and blur, never a shadow blurred on the view', () => {
    const { factory, made } = surfaces();
    const renderer = new PreviewRenderer(factory);
    const ctx = new RecordingContext();
    const fixtures = [fixture('a', 50), fixture('b', 50, { pixel_offset: 50 }), fixture('c', 20, { pixel_offset: 100 })];
    const placements = { a: { x: 0, y: 0, rotation: 0 }, b: { x: 0, y: 2, rotation: 0 }, c: { x: 0, y: 4, rotation: 0 } };
    const lit = (value: number, tint = 0) => {
      const bytes = new Uint8Array(120 * 3).fill(value);
      for (let i = 0; i < bytes.length; i += 3) [bytes[i], bytes[i + 1]] = [value + tint, value - tint];
      return bytes;
    };
    // 140 and 141 give the same blur to half a pixel; a and b share one size
    for (const pixel of [lit(140), lit(140, 30), lit(141)]) renderer.draw(ctx as unknown as CanvasRenderingContext2D, scene({ fixtures, placements, pixel }));
    expect(renderer.glow_builds).toBe(2);
    expect(renderer.layer_builds).toBe(1);
    // a dimmer frame blurs less: new masks, then both blurs are cached
    for (const pixel of [lit(70), lit(140), lit(70)]) renderer.draw(ctx as unknown as CanvasRenderingContext2D, scene({ fixtures, placements, pixel }));
    expect(renderer.glow_builds).toBe(4);
    expect(renderer.cacheSizes.glows).toBe(4);
    expect(renderer.layer_builds).toBe(1);
    expect(ctx.shadowBlur).toBe(0);
    // the mask is the shadow of the body, blurred at the mask's scale: 20 at a quarter, 10 at a half
    const masks = made.filter((surface) => surface.shadowBlur > 0);
    expect(masks.map((mask) => mask.shadowBlur)).toEqual([5, 5, 5, 5]);
    // the body keeps its own colour and alpha: three bodies in each of the two dim frames
    expect(ctx.fills.filter((fill) => fill.startsWith('rgba(70,70,70'))).toEqual(Array(6).fill('rgba(70,70,70,0.35)'));
  });

  it('the static key names the view, the selection, the hover and every placed fixture', () => {
    const key = staticKey(scene({ fixtures: [fixture('a', 3)], placements: { a: { x: 1, y: 2, rotation: 450 } }, selected: new Set(['a']), hovered: 'a' }));
    expect(key).toBe('800|400|1|1|0|0|light-dark|0|a|a|a:1:2:90:a:3:0');
  });

  it('names are drawn as text, and the rotation beside them', () => {
    const { factory, made } = surfaces();
    const renderer = new PreviewRenderer(factory);
    renderer.draw(new RecordingContext() as unknown as CanvasRenderingContext2D, scene({ fixtures: [fixture('<b>x</b>', 4)], placements: { '<b>x</b>': { x: 0, y: 0, rotation: 180 } } }));
    expect(made[1]!.texts).toEqual(['<b>x</b>', '180°']);
  });
});

describe('when the preview fits itself', () => {
  const view = (width = 800, height = 400, zoom = 1) => ({ width, height, zoom, panX: 0, panY: 0 });
  const strip = { x: 0, y: 0, w: 10, h: 1 };
  const far = { x: 100, y: 0, w: 10, h: 1 };
  const near = { x: 2, y: 1, w: 2, h: 1 };

  it('fits once a project has opened, not while it loads', () => {
    const keeper = new FitKeeper();
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: true })).toBe(false);
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: false })).toBe(true);
  });

  it('fits the first layout that has a size and a placed fixture', () => {
    const keeper = new FitKeeper();
    expect(keeper.shouldFit({ view: view(0, 0), ids: ['a'], boxes: [strip], loading: false })).toBe(false);
    expect(keeper.shouldFit({ view: view(), ids: [], boxes: [], loading: false })).toBe(false);
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: false })).toBe(true);
    keeper.fitted();
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [{ ...strip, x: 3 }], loading: false })).toBe(false);
  });

  it.each([
    ['a new fixture out of sight refits, even after a hand zoom', ['a', 'b'], [strip, far], true, true],
    ['a new fixture in sight does not', ['a', 'b'], [strip, near], false, false],
    ['a fixture gone does not', [], [], false, false],
  ])('%s', (_case, ids, boxes, expected, byHand) => {
    const keeper = new FitKeeper();
    keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: false });
    keeper.fitted();
    if (byHand) keeper.movedByHand();
    expect(keeper.shouldFit({ view: view(), ids, boxes, loading: false })).toBe(expected);
  });

  it('a new size refits until the user zooms or pans; the next fit lets sizes refit again', () => {
    const keeper = new FitKeeper();
    keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: false });
    keeper.fitted();
    expect(keeper.shouldFit({ view: view(600, 300), ids: ['a'], boxes: [strip], loading: false })).toBe(true);
    keeper.fitted();
    keeper.movedByHand();
    expect(keeper.shouldFit({ view: view(500, 300), ids: ['a'], boxes: [strip], loading: false })).toBe(false);
    keeper.fitted();
    expect(keeper.shouldFit({ view: view(700, 300), ids: ['a'], boxes: [strip], loading: false })).toBe(true);
  });

  it.each([
    ['a strip made a matrix refits, even after a hand zoom', { x: 0, y: 0, w: 4, h: 3 }, true],
    ['another LED count refits', { x: 0, y: 0, w: 12, h: 1 }, true],
    ['a quarter turn does not', { x: 0, y: 0, w: 1, h: 10 }, false],
    ['a move does not', { x: 5, y: 2, w: 10, h: 1 }, false],
  ])('%s', (_case, box, expected) => {
    const keeper = new FitKeeper();
    keeper.shouldFit({ view: view(), ids: ['a'], boxes: [strip], loading: false });
    keeper.fitted();
    keeper.movedByHand();
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [box], loading: false })).toBe(expected);
    expect(keeper.shouldFit({ view: view(), ids: ['a'], boxes: [box], loading: false })).toBe(false);
  });

  it('a box is in view when wholly inside the view', () => {
    expect(boxInView(view(800, 400), { x: 0, y: 0, w: 10, h: 1 })).toBe(true);
    expect(boxInView(view(800, 400), { x: 10, y: 0, w: 3, h: 1 })).toBe(false);
    expect(boxInView(view(800, 400), { x: -13, y: -1, w: 1, h: 1 })).toBe(false);
  });
});
