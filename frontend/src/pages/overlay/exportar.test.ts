import { describe, expect, it } from 'vitest';
import type { Marca } from './anotaciones';
import { envolver, errorTexto, limitesGirados, paraExportar, type CrearLienzo } from './exportar';

// Every character 10 px wide.
const medir = (s: string) => Array.from(s).length * 10;

describe('text wrap', () => {
  it.each([
    ['fits', 'hola', 40, ['hola']],
    ['cut at the last blank, which goes', 'hola mundo', 60, ['hola', 'mundo']],
    ['cut before the character without a blank', 'abcdefgh', 30, ['abc', 'def', 'gh']],
    ['a leading blank is no place to cut', ' abcdef', 40, [' abc', 'def']],
    ['line breaks kept, empty lines too', 'a\n\nb', 40, ['a', '', 'b']],
    ['one character wider than the limit still goes on its line', 'xy', 5, ['x', 'y']],
    ['the rest carries over after a cut', 'ab cdef gh', 50, ['ab', 'cdef', 'gh']],
  ])('%s', (_, texto, limite, esperado) => {
    expect(envolver(texto, limite, medir)).toEqual(esperado);
  });
});

// A canvas that records what is drawn on it.
function lienzoFalso(registro: { tam?: [number, number]; ops: unknown[][] }, sinContexto = false): CrearLienzo {
  return (w, h) => {
    registro.tam = [w, h];
    const ctx = {
      scale: (...a: unknown[]) => registro.ops.push(['scale', ...a]),
      translate: (...a: unknown[]) => registro.ops.push(['translate', ...a]),
      rotate: (...a: unknown[]) => registro.ops.push(['rotate', ...a]),
      beginPath: () => undefined,
      rect: (...a: unknown[]) => registro.ops.push(['rect', ...a]),
      clip: () => undefined,
      measureText: (s: string) => ({ width: medir(s) }),
      fillText: (...a: unknown[]) => registro.ops.push(['fillText', ...a]),
      set font(f: string) {
        registro.ops.push(['font', f]);
      },
      set fillStyle(c: string) {
        registro.ops.push(['fillStyle', c]);
      },
      set textBaseline(b: string) {
        registro.ops.push(['textBaseline', b]);
      },
    };
    return { getContext: () => (sinContexto ? null : ctx), toDataURL: () => 'data:image/png;base64,AAAA' } as unknown as HTMLCanvasElement;
  };
}

const sel = { x: 0, y: 0, width: 400, height: 200 };
const texto = (extra: Partial<Marca> = {}): Marca => ({
  kind: 'text',
  x1: 0.25,
  y1: 0.25,
  x2: 0.5,
  y2: 0.5,
  color: '#0a9bff',
  size: 20,
  text: 'uno dos tres',
  rotation: 0,
  ...extra,
});

describe('export conversion', () => {
  it('a text turned by 90° becomes a text_image over its rotated bounds with rotation 0', () => {
    const reg: { tam?: [number, number]; ops: unknown[][] } = { ops: [] };
    const [a] = paraExportar([texto({ rotation: 90 })], sel, 2, lienzoFalso(reg), 'Inter');
    // The box is 100 × 50 page pixels; turned, 50 × 100, at the same centre.
    expect(a.kind).toBe('text_image');
    expect(a.rotation).toBe(0);
    expect(a.text).toBe('data:image/png;base64,AAAA');
    expect(a.x1).toBeCloseTo(0.375 - 25 / 400);
    expect(a.x2).toBeCloseTo(0.375 + 25 / 400);
    expect(a.y1).toBeCloseTo(0.375 - 50 / 200);
    expect(a.y2).toBeCloseTo(0.375 + 50 / 200);
    expect(reg.tam).toEqual([100, 200]);
    expect(reg.ops).toContainEqual(['scale', 2, 2]);
    expect(reg.ops).toContainEqual(['rotate', Math.PI / 2]);
    expect(reg.ops).toContainEqual(['rect', 0, 0, 100, 50]);
    expect(reg.ops).toContainEqual(['font', '20px Inter']);
    expect(reg.ops).toContainEqual(['textBaseline', 'top']);
    // Wrapped to 100 − 8 px: "uno dos" (70) fits, "uno dos tres" (120) does not.
    expect(reg.ops.filter((o) => o[0] === 'fillText')).toEqual([
      ['fillText', 'uno dos', 4, 4 + 2],
      ['fillText', 'tres', 4, 4 + 2 + 24],
    ]);
  });

  it('rotated bounds', () => {
    const { W, H } = limitesGirados(100, 50, 30);
    expect(W).toBeCloseTo(100 * Math.cos(Math.PI / 6) + 50 * 0.5);
    expect(H).toBeCloseTo(100 * 0.5 + 50 * Math.cos(Math.PI / 6));
  });

  it('other marks pass with their points and without rotation; hidden ones are left out', () => {
    const trazo: Marca = { kind: 'brush', x1: 0, y1: 0, x2: 1, y2: 1, color: '#ef4444', size: 4, text: '', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] };
    const caja: Marca = { kind: 'box', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: '#ef4444', size: 6, text: '', rotation: 15 };
    const fuera: Marca = { ...caja, x1: 1.2, x2: 1.4 };
    expect(paraExportar([trazo, fuera, caja], sel, 1, lienzoFalso({ ops: [] }))).toEqual([
      { kind: 'brush', x1: 0, y1: 0, x2: 1, y2: 1, color: '#ef4444', size: 4, text: '', points: trazo.points },
      { kind: 'box', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: '#ef4444', size: 6, text: '', points: [] },
    ]);
  });

  it('widths go out in image pixels: page pixels times the scale', () => {
    const marcas: Marca[] = [
      { kind: 'box', x1: 0.1, y1: 0.1, x2: 0.2, y2: 0.2, color: '#ef4444', size: 4, text: '' },
      { kind: 'mosaic', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: '#ef4444', size: 64, text: '', points: [{ x: 0.5, y: 0.5 }] },
      { kind: 'brush', x1: 0.5, y1: 0.5, x2: 0.5, y2: 0.5, color: '#ef4444', size: 3, text: '', points: [{ x: 0.5, y: 0.5 }] },
    ];
    const fuera = paraExportar(marcas, sel, 2, lienzoFalso({ ops: [] }));
    expect(fuera.map((a) => a.size)).toEqual([8, 128, 6]);
    expect(fuera.map((a) => [a.x1, a.y1])).toEqual(marcas.map((m) => [m.x1, m.y1]));
  });

  it('a canvas without a drawing context fails the action', () => {
    expect(() => paraExportar([texto()], sel, 1, lienzoFalso({ ops: [] }, true))).toThrow(errorTexto);
  });
});
