import { describe, expect, it } from 'vitest';
import { newestFirst } from '../../src/views/sequencer/show-notices';

describe('the order of the lasting notices', () => {
  it('is newest first; a notice keeps its place while it stays, and one that came again is new', () => {
    let counter = 0;
    const next = () => ++counter;
    let raised = new Map<string, number>();
    const steps: [string[], string[]][] = [
      [['replaced'], ['replaced']],
      [['replaced', 'changed'], ['changed', 'replaced']],
      [['replaced', 'changed', 'transport-paused'], ['transport-paused', 'changed', 'replaced']],
      // Closed, and then the same notice again: on top.
      [['changed', 'transport-paused'], ['transport-paused', 'changed']],
      [['replaced', 'changed', 'transport-paused'], ['replaced', 'transport-paused', 'changed']],
      // Another cause of the transport notice counts as a new notice.
      [['replaced', 'changed', 'transport-moved'], ['transport-moved', 'replaced', 'changed']],
    ];
    for (const [active, order] of steps) {
      const step = newestFirst(active, raised, next);
      raised = step.raised;
      expect(step.order).toEqual(order);
    }
  });
});
