import { describe, expect, it } from 'vitest';
import {
  aGlobal,
  aPagina,
  colocarLupa,
  crecer,
  entre,
  esSeleccion,
  mover,
  origenLupa,
  pasoTeclado,
  pixelBajo,
  recortar,
  redimensionar,
  regionAnterior,
  textoColor,
  colorHex,
  ventanaEn,
  ventanasLocales,
} from './geometria';

const m = { id: 1, x: 1920, y: 0, width: 1920, height: 1080 };
const v = { width: 1920, height: 1080 };

describe('coordinates', () => {
  it('converts global rectangles to the page and back with integers of at least 2', () => {
    expect(aPagina({ x: 2000, y: 50, width: 300, height: 200 }, m)).toEqual({ x: 80, y: 50, width: 300, height: 200 });
    expect(aGlobal({ x: 10.4, y: 20.6, width: 0.4, height: 3.5 }, m)).toEqual({ x: 1930, y: 21, width: 2, height: 4 });
    expect(aGlobal({ x: -0.5, y: 0, width: 1, height: 1 }, { ...m, x: -1920 })).toEqual({ x: -1920, y: 0, width: 2, height: 2 });
  });

  it('keeps windows larger than 8 × 8 that overlap the viewport, frontmost first, hit test half-open', () => {
    const lista = ventanasLocales(
      [
        { title: 'front', rect: { x: 1900, y: 100, width: 400, height: 300 } },
        { title: 'tiny', rect: { x: 2000, y: 100, width: 8, height: 300 } },
        { title: 'left display', rect: { x: 0, y: 0, width: 1920, height: 1080 } },
        { title: 'back', rect: { x: 1920, y: 0, width: 1920, height: 1080 } },
      ],
      m,
      v,
    );
    expect(lista.map((w) => w.title)).toEqual(['front', 'back']);
    expect(ventanaEn(lista, 379, 399)?.title).toBe('front');
    expect(ventanaEn(lista, 380, 100)?.title).toBe('back');
    expect(ventanaEn([], 1, 1)).toBeNull();
  });

  it('offers the last region only on the display holding its centre', () => {
    expect(regionAnterior({ x: 1800, y: 10, width: 300, height: 100 }, m)).toEqual({ x: -120, y: 10, width: 300, height: 100 });
    expect(regionAnterior({ x: 1700, y: 10, width: 300, height: 100 }, m)).toBeNull();
    expect(regionAnterior({ x: 3830, y: 10, width: 20, height: 10 }, m)).toBeNull();
    expect(regionAnterior(null, m)).toBeNull();
  });

  it('clips a rectangle to the viewport', () => {
    expect(recortar({ x: -100, y: 1000, width: 300, height: 200 }, v)).toEqual({ x: 0, y: 1000, width: 200, height: 80 });
    expect(recortar({ x: 1920, y: 0, width: 10, height: 10 }, v)).toBeNull();
  });
});

describe('gestures', () => {
  it('counts a rectangle as a selection from 4 × 4 on', () => {
    expect(esSeleccion(entre(10, 10, 13, 20))).toBe(false);
    expect(esSeleccion(entre(14, 14, 10, 10))).toBe(true);
    expect(esSeleccion(null)).toBe(false);
  });

  it('moves by drag inside the viewport', () => {
    const base = { x: 100, y: 100, width: 200, height: 100 };
    expect(mover(base, 10, 10, 5, 5, v)).toEqual({ ...base, x: 0, y: 0 });
    expect(mover(base, 10, 10, 5000, 5000, v)).toEqual({ ...base, x: 1720, y: 980 });
  });

  it('resizes by each handle and flips past the opposite edge', () => {
    const base = { x: 100, y: 100, width: 200, height: 100 };
    expect(redimensionar(base, 'w', 350, 0)).toEqual({ x: 300, y: 100, width: 50, height: 100 });
    expect(redimensionar(base, 'se', 400, 250)).toEqual({ x: 100, y: 100, width: 300, height: 150 });
    expect(redimensionar(base, 'n', 999, 260)).toEqual({ x: 100, y: 200, width: 200, height: 60 });
    expect(redimensionar(base, 'e', 150, 999)).toEqual({ x: 100, y: 100, width: 50, height: 100 });
  });

  it('grows the selection to a pressed point, clamped to the viewport', () => {
    expect(crecer({ x: 100, y: 100, width: 50, height: 50 }, 2000, 20, v)).toEqual({ x: 100, y: 20, width: 1820, height: 130 });
  });
});

describe('keyboard steps', () => {
  const sel = { x: 100, y: 100, width: 5, height: 50 };
  it.each([
    ['ArrowLeft', false, false, sel, { ...sel, x: 99 }],
    ['ArrowDown', true, false, sel, { ...sel, y: 110 }],
    ['ArrowLeft', true, false, { ...sel, x: 4 }, { ...sel, x: 0 }],
    ['ArrowRight', false, false, { ...sel, x: 1915 }, { ...sel, x: 1915 }],
    ['ArrowRight', true, false, { ...sel, x: 1910 }, { ...sel, x: 1915 }],
    ['ArrowUp', false, false, { ...sel, y: 0 }, { ...sel, y: 0 }],
    ['ArrowDown', true, false, { ...sel, y: 1025 }, { ...sel, y: 1030 }],
    ['ArrowLeft', false, true, sel, { ...sel, width: 4 }],
    ['ArrowLeft', true, true, sel, { ...sel, width: 2 }],
    ['ArrowRight', true, true, { ...sel, x: 1910 }, { ...sel, x: 1910, width: 10 }],
    ['ArrowDown', true, true, { ...sel, y: 1025 }, { ...sel, y: 1025, height: 55 }],
    ['ArrowUp', false, true, { ...sel, height: 2 }, { ...sel, height: 2 }],
  ])('%s shift=%s alt=%s', (key, shift, alt, antes, despues) => {
    expect(pasoTeclado(antes, key, shift, alt, v)).toEqual(despues);
  });

  it('walks a 5 px selection down to 2 and no further', () => {
    let r = sel;
    const anchos = [];
    for (let i = 0; i < 4; i++) anchos.push((r = pasoTeclado(r, 'ArrowLeft', false, true, v)).width);
    expect(anchos).toEqual([4, 3, 2, 2]);
  });
});

describe('colours and magnifier', () => {
  it('writes colours as hex and rgb', () => {
    expect(colorHex(255, 128, 0)).toBe('#ff8000');
    expect(textoColor('#ff8000', 'rgb')).toBe('rgb(255, 128, 0)');
    expect(textoColor('#000000', 'hex')).toBe('#000000');
  });

  it('samples the canvas pixel under the pointer, clamped', () => {
    expect(pixelBajo(10.7, 3.2, 2, 100, 100)).toEqual([21, 6]);
    expect(pixelBajo(-3, 500, 1, 100, 100)).toEqual([0, 99]);
  });

  it('places the panel beside the pointer, flipped near the edges', () => {
    expect(colocarLupa(100, 100, v)).toEqual({ left: 118, top: 118 });
    expect(colocarLupa(1900, 1070, v)).toEqual({ left: 1660, top: 782 });
    expect(colocarLupa(100, 100, { width: 200, height: 200 })).toEqual({ left: 0, top: 0 });
  });

  it('takes a 36 px square around the pointer inside the image', () => {
    expect(origenLupa(100.4, 1920)).toBe(82);
    expect(origenLupa(3, 1920)).toBe(0);
    expect(origenLupa(1919, 1920)).toBe(1884);
  });
});
