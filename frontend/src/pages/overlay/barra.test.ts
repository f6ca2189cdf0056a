import { describe, expect, it } from 'vitest';
import { centroBarra, centroColeccion, colocarColeccion, colocarOpciones, colocarVertical, limites, menusAbajo } from './barra';

const v = { width: 1920, height: 1080 };
const area = { x: 0, y: 0, width: 1920, height: 1040 };
const l = limites(area, v);

describe('vertical placement', () => {
  it.each([
    ['below the selection', { x: 100, y: 100, width: 300, height: 200 }, { top: 310, flipped: false }],
    ['above a selection flush with the work area bottom', { x: 100, y: 700, width: 300, height: 340 }, { top: 690, flipped: true }],
    ['inside the lower edge of a selection covering the work area', { x: 0, y: 0, width: 1920, height: 1040 }, { top: 1030, flipped: true }],
    ['inside a selection reaching past the work area', { x: 0, y: 20, width: 1920, height: 1060 }, { top: 1030, flipped: true }],
    ['at least one bar height from the top', { x: 0, y: 30, width: 300, height: 1000 }, { top: 1020, flipped: true }],
  ])('%s', (_, sel, esperado) => {
    expect(colocarVertical(sel, l)).toEqual(esperado);
  });

  it('uses the viewport without a work area', () => {
    expect(colocarVertical({ x: 0, y: 100, width: 10, height: 970 }, limites(null, v))).toEqual({ top: 90, flipped: true });
    expect(limites({ x: -50, y: 30, width: 5000, height: 900 }, v)).toEqual({ top: 30, bottom: 930, left: 0, right: 1920, conArea: true });
  });
});

describe('horizontal placement', () => {
  it('centres under the selection, at least 340 from the viewport edges', () => {
    expect(centroBarra({ x: 800, y: 0, width: 200, height: 10 }, v, l)).toBe(900);
    expect(centroBarra({ x: 1880, y: 0, width: 20, height: 10 }, v, l)).toBe(1580);
  });
  it('keeps a measured bar 8 px inside the work area', () => {
    const estrecha = limites({ x: 0, y: 0, width: 1800, height: 1040 }, v);
    expect(centroBarra({ x: 1880, y: 0, width: 20, height: 10 }, v, estrecha, 560)).toBe(1512);
    expect(centroBarra({ x: 0, y: 0, width: 20, height: 10 }, v, limites({ x: 100, y: 0, width: 1820, height: 1040 }, v), 800)).toBe(508);
  });
  it('centres the collection bar at least 252 from the edges', () => {
    expect(centroColeccion({ x: 0, y: 0, width: 20, height: 10 }, v)).toBe(252);
  });
});

describe('pop-up direction', () => {
  it('opens towards the larger room with a work area', () => {
    expect(menusAbajo({ top: 310, flipped: false }, l, 'toolbox')).toBe(true);
    expect(menusAbajo({ top: 900, flipped: false }, l, 'toolbox')).toBe(false);
    expect(menusAbajo({ top: 300, flipped: true }, l, 'picker')).toBe(true);
  });
  it('without one: pickers below when flipped, the toolbox always above', () => {
    const sin = limites(null, v);
    expect(menusAbajo({ top: 310, flipped: true }, sin, 'picker')).toBe(true);
    expect(menusAbajo({ top: 310, flipped: false }, sin, 'picker')).toBe(false);
    expect(menusAbajo({ top: 310, flipped: true }, sin, 'toolbox')).toBe(false);
  });
});

describe('options panel placement', () => {
  it.each([
    ['just above a bar under the selection', { x: 100, y: 100, width: 300, height: 200 }, l, { centro: 250, top: 262 }],
    ['just above a flipped bar', { x: 800, y: 700, width: 300, height: 340 }, l, { centro: 950, top: 588 }],
    ['under the bar when the work area leaves no room above', { x: 800, y: 0, width: 300, height: 20 }, limites({ x: 0, y: 0, width: 1920, height: 1040 }, v), { centro: 950, top: 86 }],
    ['at least 210 from the viewport edge', { x: 1900, y: 100, width: 10, height: 10 }, l, { centro: 1710, top: 72 }],
  ])('%s', (_, sel, lim, esperado) => {
    expect(colocarOpciones(sel, v, lim)).toEqual(esperado);
  });
});

describe('collection bar placement', () => {
  const sin = limites(null, v);
  it.each([
    ['under the selection', { x: 100, y: 100, width: 300, height: 200 }, l, { centro: 252, top: 310 }],
    ['above it by its bottom edge, with a work area', { x: 800, y: 700, width: 300, height: 340 }, l, { centro: 950, bottom: 390 }],
    ['above it by its top edge, without one', { x: 800, y: 700, width: 300, height: 380 }, sin, { centro: 950, top: 638 }],
    ['16 px above the work area bottom without a selection', null, l, { centro: 960, bottom: 56 }],
    ['16 px above the viewport bottom without either', null, sin, { centro: 960, bottom: 16 }],
  ])('%s', (_, sel, lim, esperado) => {
    expect(colocarColeccion(sel, v, lim)).toEqual(esperado);
  });
});
