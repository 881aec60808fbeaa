import { describe, expect, it, vi } from 'vitest';
import { shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

const { tileGrid } = await import('./OfficeView');

describe('department tiles', () => {
  it.each([
    [0, 1, 'roomy'],
    [1, 1, 'roomy'],
    [2, 2, 'roomy'],
    [3, 3, 'cozy'],
    [6, 3, 'cozy'],
    [7, 4, 'dense'],
    [12, 4, 'dense'],
    [13, 5, 'dense'],
  ])('%i sessions take %i columns, %s', (n, cols, density) => {
    expect(tileGrid(n)).toEqual({ cols, density });
  });
});
