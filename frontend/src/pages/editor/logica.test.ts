import { describe, expect, it } from 'vitest';
import {
  ajustarAlLimite,
  anotacionDeArrastre,
  anotacionDeClic,
  cambiarLado,
  direccionImagen,
  dentroDelLimite,
  pasoEscape,
  peticion,
  recorteDeArrastre,
  tamanoBase,
  tamanoFinal,
} from './logica';
import type { Anotacion } from '../../shared/types';

describe('crop', () => {
  it('keeps a crop unless it is tiny or covers the whole image', () => {
    expect(recorteDeArrastre({ x: 0, y: 0 }, { x: 1, y: 0.996 })).toBeNull();
    expect(recorteDeArrastre({ x: 0, y: 0 }, { x: 0.99, y: 1 })).toEqual({ x1: 0, y1: 0, x2: 0.99, y2: 1 });
    expect(recorteDeArrastre({ x: 0.5, y: 0.5 }, { x: 0.505, y: 0.9 })).toBeNull();
    // Corners in any order, clamped.
    expect(recorteDeArrastre({ x: 1.2, y: 0.8 }, { x: 0.5, y: -1 })).toEqual({ x1: 0.5, y1: 0, x2: 1, y2: 0.8 });
  });
  it('gives the crop size in pixels, never below 2', () => {
    expect(tamanoBase({ width: 1000, height: 500 }, { x1: 0.25, y1: 0.5, x2: 0.75, y2: 0.501 })).toEqual({ width: 500, height: 2 });
    expect(tamanoBase({ width: 1000, height: 500 }, null)).toEqual({ width: 1000, height: 500 });
  });
});

describe('output size', () => {
  const base = { width: 1000, height: 500 };
  it('follows the proportion with the lock on, never below 2', () => {
    expect(cambiarLado('width', 1000, base, base, true, 0)).toEqual({ width: 1000, height: 500 });
    expect(cambiarLado('width', 3, base, base, true, 0)).toEqual({ width: 3, height: 2 });
    expect(cambiarLado('height', 250, base, base, true, 0)).toEqual({ width: 500, height: 250 });
    expect(cambiarLado('width', 300, base, base, false, 0)).toEqual({ width: 300, height: 500 });
    expect(cambiarLado('width', 0, base, base, false, 0)).toEqual({ width: 1, height: 500 });
  });
  it('keeps the framed output under the pixel cap', () => {
    const grande = cambiarLado('width', 99999, base, base, true, 160);
    expect(dentroDelLimite(grande, 160)).toBe(true);
    expect(grande.width / grande.height).toBeCloseTo(2, 2);
    const f = tamanoFinal(grande, 160);
    expect(f.width * f.height).toBeGreaterThan(99_000_000);
    expect(ajustarAlLimite({ width: 10000, height: 10000 }, 0)).toEqual({ width: 10000, height: 10000 });
    expect(dentroDelLimite({ width: 10000, height: 10000 }, 1)).toBe(false);
  });
});

describe('annotations', () => {
  it('adds drags above 0.01 in either direction and fixes the highlight colour', () => {
    expect(anotacionDeArrastre('box', { x: 0.5, y: 0.5 }, { x: 0.505, y: 0.509 }, '#ef4444')).toBeNull();
    expect(anotacionDeArrastre('box', { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.52 }, '#ef4444')?.kind).toBe('box');
    expect(anotacionDeArrastre('highlight', { x: 0, y: 0 }, { x: 1, y: 1 }, '#ef4444')?.color).toBe('#fbbf24');
  });
  it('numbers steps from the steps that remain and skips blank text', () => {
    const steps = [{ kind: 'step', text: '1' }, { kind: 'box' }] as Anotacion[];
    expect(anotacionDeClic('step', { x: 0.1, y: 0.2 }, '#0a9bff', '', steps)).toMatchObject({ kind: 'step', text: '2', x1: 0.1, x2: 0.1, y1: 0.2, y2: 0.2 });
    expect(anotacionDeClic('text', { x: 0.1, y: 0.2 }, '#0a9bff', '   ', [])).toBeNull();
    expect(anotacionDeClic('text', { x: 0.1, y: 0.2 }, '#0a9bff', 'Hola', [])?.text).toBe('Hola');
  });
});

describe('request and keys', () => {
  it('sends the keys in order with background and shadow even without a margin', () => {
    const r = peticion(
      'abc',
      { formato: 'png', calidad: 80, tamano: { width: 10.4, height: 5.6 }, margen: 0, fondo: 'menta', sombra: true, carpeta: ' ' },
      [],
      null,
    );
    expect(Object.keys(r)).toEqual([
      'sessionId', 'format', 'width', 'height', 'quality', 'margin', 'background', 'shadow', 'annotations', 'crop', 'destination', 'file', 'copyToClipboard',
    ]);
    expect(r).toMatchObject({ width: 10, height: 6, background: 'menta', shadow: true, destination: null, file: null, copyToClipboard: false });
  });
  it('climbs the Escape ladder', () => {
    expect(pasoEscape(true, 'box')).toBe('salir-recorte');
    expect(pasoEscape(false, 'box')).toBe('soltar-herramienta');
    expect(pasoEscape(false, null)).toBe('cerrar');
  });
  it('forms the image address from an absolute path only', () => {
    expect(direccionImagen('/tmp/a b/capture.png')).toBe('asset://localhost/tmp/a%20b/capture.png');
    expect(direccionImagen('capture.png')).toBeNull();
    expect(direccionImagen('')).toBeNull();
  });
});
