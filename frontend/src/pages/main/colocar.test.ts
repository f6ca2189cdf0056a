import { describe, expect, it } from 'vitest';
import { colocarBurbuja, colocarLista, colocarTarjetaTour } from './colocar';

const v = { width: 1000, height: 760 };

describe('explanation bubble', () => {
  it('sits 8 px under the icon, clamped inside the window', () => {
    expect(colocarBurbuja({ top: 100, left: 120, width: 30, height: 30 }, { width: 300, height: 80 }, v)).toEqual({ top: 138, left: 120 });
    expect(colocarBurbuja({ top: 100, left: 900, width: 30, height: 30 }, { width: 300, height: 80 }, v).left).toBe(692);
    expect(colocarBurbuja({ top: 100, left: 2, width: 30, height: 30 }, { width: 300, height: 80 }, v).left).toBe(8);
  });
  it('goes above the icon when it would cross the bottom edge', () => {
    expect(colocarBurbuja({ top: 700, left: 120, width: 30, height: 30 }, { width: 300, height: 80 }, v).top).toBe(612);
    expect(colocarBurbuja({ top: 40, left: 120, width: 30, height: 30 }, { width: 300, height: 800 }, v).top).toBe(8);
  });
});

describe('select popover', () => {
  it('is at least 164 wide, right-aligned with the button, opening below', () => {
    expect(colocarLista({ top: 100, left: 700, width: 148, height: 34 }, 150, v)).toEqual({ top: 142, left: 684, width: 164, maxHeight: 744 });
  });
  it('opens above when it does not fit below, never above 8', () => {
    expect(colocarLista({ top: 650, left: 700, width: 200, height: 34 }, 150, v).top).toBe(492);
    expect(colocarLista({ top: 100, left: 700, width: 200, height: 34 }, 5000, v).top).toBe(8);
  });
  it('is no wider than the window less 16', () => {
    expect(colocarLista({ top: 10, left: 0, width: 150, height: 30 }, 50, { width: 120, height: 400 })).toMatchObject({ width: 104, left: 8 });
  });
});

describe('tour card', () => {
  it('is centred without a lit rectangle', () => {
    expect(colocarTarjetaTour(null, 180, v)).toEqual({ top: 290, left: 335 });
  });
  it('goes under the rectangle, centred on it', () => {
    expect(colocarTarjetaTour({ top: 100, left: 200, width: 600, height: 200 }, 180, v)).toEqual({ top: 314, left: 335 });
  });
  it('goes above when it does not fit under', () => {
    expect(colocarTarjetaTour({ top: 400, left: 200, width: 600, height: 300 }, 180, v)).toEqual({ top: 206, left: 335 });
  });
  it('goes beside, right then left, when neither fits', () => {
    expect(colocarTarjetaTour({ top: 100, left: 20, width: 400, height: 600 }, 180, v)).toEqual({ top: 310, left: 434 });
    expect(colocarTarjetaTour({ top: 100, left: 600, width: 380, height: 600 }, 180, v)).toEqual({ top: 310, left: 256 });
  });
  it('keeps 14 px from the edges', () => {
    expect(colocarTarjetaTour({ top: 100, left: 900, width: 100, height: 50 }, 180, v).left).toBe(656);
  });
});
