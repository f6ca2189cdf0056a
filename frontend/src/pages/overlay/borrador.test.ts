import { describe, expect, it } from 'vitest';
import type { Marca } from './anotaciones';
import { borrar, distanciaSegmentos, seCruzan, toca } from './borrador';

const sel = { x: 0, y: 0, width: 1000, height: 500 };
const m = (kind: string, x1: number, y1: number, x2: number, y2: number, extra: Partial<Marca> = {}): Marca => ({
  kind,
  x1,
  y1,
  x2,
  y2,
  color: '#ef4444',
  size: 4,
  text: '',
  ...extra,
});
const seg = (ax: number, ay: number, bx: number, by: number): [{ x: number; y: number }, { x: number; y: number }] => [
  { x: ax, y: ay },
  { x: bx, y: by },
];

describe('segment geometry', () => {
  it('crossing and touching segments are at distance 0', () => {
    expect(seCruzan(seg(0, 0, 10, 10), seg(0, 10, 10, 0))).toBe(true);
    expect(seCruzan(seg(0, 0, 10, 0), seg(10, 0, 20, 5))).toBe(true);
    expect(seCruzan(seg(0, 0, 10, 0), seg(11, 0, 20, 0))).toBe(false);
    expect(distanciaSegmentos(seg(0, 0, 10, 0), seg(5, 3, 5, 9))).toBe(3);
  });
});

describe('what an eraser segment touches', () => {
  // r = 10 (an eraser of size 20); sizes are page pixels.
  const r = 10;
  it.each([
    ['a box edge within r + t', m('box', 0.1, 0.2, 0.3, 0.6), seg(85, 150, 88, 160), true],
    ['a box inside away from its edges', m('box', 0.1, 0.2, 0.3, 0.6), seg(150, 150, 160, 160), false],
    ['a box edge just beyond r + t', m('box', 0.1, 0.2, 0.3, 0.6), seg(87, 150, 87, 160), false],
    ['a mosaic box from inside', m('mosaic_box', 0.1, 0.2, 0.3, 0.6), seg(150, 150, 160, 160), true],
    ['an ellipse outline', m('ellipse', 0.1, 0.2, 0.3, 0.6), seg(100, 200, 100, 200), true],
    ['an ellipse centre', m('ellipse', 0.1, 0.2, 0.3, 0.6), seg(200, 200, 201, 201), false],
    ['a rounded box corner cut off', m('rounded_box', 0.1, 0.2, 0.3, 0.6), seg(95, 95, 95, 95), false],
    ['a box corner', m('box', 0.1, 0.2, 0.3, 0.6), seg(95, 95, 95, 95), true],
    ['a rounded box side', m('rounded_box', 0.1, 0.2, 0.3, 0.6), seg(100, 200, 100, 200), true],
    ['a line crossed', m('line', 0.1, 0.1, 0.5, 0.1), seg(300, 0, 300, 100), true],
    ['a line passed by', m('line', 0.1, 0.1, 0.5, 0.1), seg(300, 63, 400, 63), false],
    ['an arrow head stroke', m('arrow', 0.1, 0.5, 0.5, 0.5), seg(480, 235, 482, 235), true],
    ['beside an arrow head', m('arrow', 0.1, 0.5, 0.5, 0.5), seg(480, 200, 482, 200), false],
    ['a one-point brush', m('brush', 0.5, 0.5, 0.5, 0.5, { points: [{ x: 0.5, y: 0.5 }] }), seg(505, 260, 520, 260), true],
    ['a brush polyline', m('brush', 0, 0, 0.2, 0, { points: [{ x: 0, y: 0 }, { x: 0.1, y: 0.2 }, { x: 0.2, y: 0 }] }), seg(100, 90, 100, 110), true],
    ['a mosaic stroke square', m('mosaic', 0.5, 0.5, 0.5, 0.5, { size: 40, points: [{ x: 0.5, y: 0.5 }] }), seg(525, 250, 540, 250), true],
    ['beyond a mosaic stroke square', m('mosaic', 0.5, 0.5, 0.5, 0.5, { size: 40, points: [{ x: 0.5, y: 0.5 }] }), seg(531, 250, 540, 250), false],
  ])('%s', (_, marca, s, esperado) => {
    expect(toca(marca, s, r, sel)).toBe(esperado);
  });

  it('tests a rotated text against its rotated box, not the unrotated one', () => {
    // A 200 × 40 box centred at (500, 250), turned by 90°: on screen it spans
    // x 480–520 and y 150–350.
    const t = m('text', 0.4, 0.46, 0.6, 0.54, { rotation: 90, text: 'hola' });
    expect(toca(t, seg(440, 300, 560, 300), 5, sel)).toBe(true);
    // The unrotated box's corner region, outside the rotated one.
    expect(toca(t, seg(405, 235, 415, 235), 5, sel)).toBe(false);
    expect(toca({ ...t, rotation: 0 }, seg(405, 235, 415, 235), 5, sel)).toBe(true);
  });

  it('one stroke crossing three marks removes all three; one it misses stays', () => {
    const lista = [m('box', 0.1, 0.1, 0.2, 0.2), m('line', 0.3, 0.1, 0.3, 0.9), m('ellipse', 0.5, 0.1, 0.7, 0.3), m('box', 0.1, 0.8, 0.2, 0.9)];
    expect(borrar(lista, seg(50, 75, 900, 75), 10, sel)).toEqual([lista[3]]);
    expect(borrar(lista, seg(990, 490, 995, 495), 10, sel)).toBe(lista);
  });
});
