import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Acciones } from './acciones';
import { Estado } from './estado';
import type { Marcas } from './marcas';
import { tecladoDe } from './teclado';

// The keys while a multi-image collection is active.
describe('keyboard while collecting', () => {
  let s: Estado;
  let acciones: Record<string, ReturnType<typeof vi.fn>>;
  let tecla: (e: KeyboardEvent) => void;

  beforeEach(() => {
    window.__QUILMARK__ = { label: 'overlay-1', invoke: async <T>() => null as T, listen: () => () => undefined };
    s = new Estado();
    s.listo = true;
    s.sel = { x: 10, y: 10, width: 100, height: 100 };
    s.coleccion = { active: true, count: 2 };
    acciones = Object.fromEntries(
      ['accionRegion', 'cancelar', 'copiarColor', 'ejecutar', 'elegirRegion'].map((k) => [k, vi.fn()]),
    );
    const marcas = { deshacer: vi.fn(), rehacer: vi.fn() };
    tecla = tecladoDe({ s, pintar: () => undefined }, acciones as unknown as Acciones, marcas as unknown as Marcas).tecla;
  });

  const pulsar = (key: string, init: KeyboardEventInit = {}, en: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init });
    Object.defineProperty(e, 'target', { value: en });
    tecla(e);
    return e;
  };

  it('leaves Enter and Space to a focused bar button', () => {
    const boton = document.createElement('button');
    expect(pulsar('Enter', {}, boton).defaultPrevented).toBe(false);
    expect(pulsar(' ', {}, boton).defaultPrevented).toBe(false);
    expect(acciones.accionRegion).not.toHaveBeenCalled();
  });

  it('swallows printable keys and shortcuts, and Enter copies nothing', () => {
    for (const [key, init] of [['a', {}], ['t', {}], ['0', {}], ['s', { ctrlKey: true }], [' ', {}]] as const)
      expect(pulsar(key, init).defaultPrevented).toBe(true);
    pulsar('Enter');
    expect(acciones.accionRegion).not.toHaveBeenCalled();
    expect(acciones.ejecutar).not.toHaveBeenCalled();
    expect(acciones.elegirRegion).not.toHaveBeenCalled();
  });

  it('still moves the selection with the arrows and cancels with Escape', () => {
    pulsar('ArrowRight', { shiftKey: true });
    expect(s.sel).toEqual({ x: 20, y: 10, width: 100, height: 100 });
    pulsar('Escape');
    expect(acciones.cancelar).toHaveBeenCalledTimes(1);
  });
});
