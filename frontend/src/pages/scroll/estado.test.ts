import { describe, expect, it } from 'vitest';
import { cambia, mensaje, modoDeConsulta, sondea } from './estado';

describe('scroll page rules', () => {
  it('reads the mode, the toolbar by default', () => {
    expect(modoDeConsulta('?mode=mask')).toBe('mask');
    expect(modoDeConsulta('?mode=record-edge')).toBe('record-edge');
    expect(modoDeConsulta('')).toBe('toolbar');
    expect(modoDeConsulta('?mode=otro')).toBe('toolbar');
    expect(['mask', 'edge', 'record-edge', 'preview', 'toolbar'].filter((m) => sondea(m as never))).toEqual([
      'preview',
      'toolbar',
    ]);
  });

  it('keeps an answer only when its id, revision or error differ', () => {
    const a = { id: 'a', revision: 1, error: null };
    expect(cambia(null, a)).toBe(true);
    expect(cambia(a, { ...a, url: 'data:x' })).toBe(false);
    expect(cambia(a, { ...a, error: undefined })).toBe(false);
    expect(cambia(a, { ...a, id: 'b' })).toBe(true);
    expect(cambia(a, { ...a, revision: 2 })).toBe(true);
    expect(cambia(a, { ...a, error: '已达长度上限' })).toBe(true);
  });

  it('shows the page error before the status error', () => {
    expect(mensaje('propio', { id: 'a', revision: 0, error: 'estado' })).toBe('propio');
    expect(mensaje(null, { id: 'a', revision: 0, error: 'estado' })).toBe('estado');
    expect(mensaje(null, null)).toBe(null);
  });
});
