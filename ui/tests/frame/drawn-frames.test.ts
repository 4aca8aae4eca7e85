import { describe, expect, it } from 'vitest';
import { DrawnFrames } from '../../src/lib/drawn-frames';

describe('drawn frames', () => {
  it('asks for one frame however many changes mark it, and for none while nothing changes', () => {
    const asked: ((now: number) => void)[] = [];
    const frames = new DrawnFrames({ request: (callback) => asked.push(callback) });
    const seen: number[] = [];
    const stop = frames.subscribe((now) => seen.push(now));
    frames.mark();
    frames.mark();
    expect(asked).toHaveLength(1);
    asked.shift()!(16);
    expect(asked).toHaveLength(0);
    frames.mark();
    asked.shift()!(33);
    stop();
    frames.mark();
    asked.shift()!(50);
    expect([seen, frames.count]).toEqual([[16, 33], 3]);
  });
});
