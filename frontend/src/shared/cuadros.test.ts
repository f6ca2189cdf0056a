import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dosCuadros } from './cuadros';

describe('dosCuadros', () => {
  let cuadros: FrameRequestCallback[] = [];
  const pintar = () => {
    const ahora = cuadros;
    cuadros = [];
    ahora.forEach((c) => c(0));
  };
  beforeEach(() => {
    vi.useFakeTimers();
    cuadros = [];
    vi.stubGlobal('requestAnimationFrame', (c: FrameRequestCallback) => cuadros.push(c));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => {
      cuadros[id - 1] = () => undefined;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('runs once after the second frame, and not again when the wait ends', () => {
    const f = vi.fn();
    dosCuadros(f);
    pintar();
    expect(f).not.toHaveBeenCalled();
    pintar();
    expect(f).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(f).toHaveBeenCalledTimes(1);
  });

  it('runs once after the wait in a window that draws no frames', () => {
    const f = vi.fn();
    dosCuadros(f, 100);
    vi.advanceTimersByTime(99);
    expect(f).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(f).toHaveBeenCalledTimes(1);
    pintar();
    pintar();
    expect(f).toHaveBeenCalledTimes(1);
  });

  it('runs never once cancelled', () => {
    const f = vi.fn();
    const cancelar = dosCuadros(f);
    pintar();
    cancelar();
    pintar();
    vi.advanceTimersByTime(1000);
    expect(f).not.toHaveBeenCalled();
  });
});
