import { describe, expect, it } from 'vitest';
import { acotarTamano, ajustesDe, remapear, visibles, type Marca } from './anotaciones';
import { anadir, deshacer, puedeDeshacer, puedeRehacer, reemplazar, rehacer, transformar, vacio, actualizarUno } from './historial';
import { arrastrarAsa, aFraccion, autoTamano, empezar, escalarTexto, moverMarca, seConserva, seguir, textoNuevo, tipoDe, rotacionHacia } from './dibujo';

const sel = { x: 100, y: 50, width: 400, height: 200 };
const marca = (kind: string, x1: number, y1: number, x2: number, y2: number, extra: Partial<Marca> = {}): Marca => ({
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

describe('sizes', () => {
  it.each([
    ['shape', 0.4, 1],
    ['shape', 99, 12],
    ['brush', 7.5, 8],
    ['text', 300, 256],
    ['text', 3, 12],
    ['mosaic', 2, 8],
    ['eraser', 70, 64],
    ['eraser', NaN, 20],
  ] as const)('%s %s → %s', (h, v, esperado) => {
    expect(acotarTamano(h, v)).toBe(esperado);
  });

  it('a selected mark hands over its colour and size, 24 for a text without one', () => {
    expect(ajustesDe(marca('box', 0, 0, 1, 1, { size: 9, color: '#22c55e' }))).toEqual({ color: '#22c55e', size: 9 });
    expect(ajustesDe(marca('text', 0, 0, 1, 1, { size: undefined }))).toEqual({ color: '#ef4444', size: 24 });
    expect(ajustesDe(marca('line', 0, 0, 1, 1, { size: undefined })).size).toBe(4);
  });
});

describe('drawing and the keep rules', () => {
  const suelta = (kind: string, dx: number, dy: number) => {
    let m = empezar(kind, aFraccion(200, 100, sel), '#ef4444', 4);
    m = seguir(m, aFraccion(200 + dx, 100 + dy, sel));
    return seConserva(m, sel);
  };
  it.each([
    ['a click with the brush keeps a one-point stroke', 'brush', 0, 0, true],
    ['a click with the box adds nothing', 'box', 0, 0, false],
    ['a 3 × 3 drag adds a box', 'box', 3, 3, true],
    ['a 2 × 30 drag adds no box', 'box', 2, 30, false],
    ['a 0 × 30 drag adds a line', 'line', 0, 30, true],
    ['a 0 × 30 drag adds no ellipse', 'ellipse', 0, 30, false],
    ['a 1 × 1 arrow is dropped', 'arrow', 1, 1, false],
    ['a click with the brush mosaic keeps it', 'mosaic', 0, 0, true],
  ])('%s', (_, kind, dx, dy, esperado) => {
    expect(suelta(kind as string, dx as number, dy as number)).toBe(esperado);
  });

  it('brush strokes keep every pointer position, first included; presses are clamped to the selection', () => {
    let m = empezar('brush', aFraccion(0, 0, sel), '#ef4444', 4);
    m = seguir(m, aFraccion(300, 150, sel));
    expect(m.points).toEqual([
      { x: 0, y: 0 },
      { x: 0.5, y: 0.5 },
    ]);
    expect(empezar('box', { x: 0.1, y: 0.1 }, '#ef4444', 4).points).toBeUndefined();
  });

  it('the tools draw their kinds', () => {
    expect([tipoDe('shape', 'ellipse', 'brush'), tipoDe('mosaic', 'box', 'box'), tipoDe('mosaic', 'box', 'brush'), tipoDe('brush', 'box', 'box')]).toEqual([
      'ellipse',
      'mosaic_box',
      'mosaic',
      'brush',
    ]);
  });
});

describe('adjusting the last shape', () => {
  it('moving against an edge stops there with the size unchanged', () => {
    const m = moverMarca(marca('box', 0.6, 0.2, 0.9, 0.5), 0.3, -0.5);
    expect(m.x1).toBeCloseTo(0.7);
    expect(m.x2).toBeCloseTo(1);
    expect(m.y1).toBeCloseTo(0);
    expect(m.y2).toBeCloseTo(0.3);
  });

  it('a corner dragged across the opposite one leaves a normalised shape 0.002 wide and high', () => {
    const m = arrastrarAsa(marca('box', 0.2, 0.2, 0.5, 0.6), 'nw', { x: 0.9, y: 0.95 });
    expect(m).toMatchObject({ x1: 0.498, x2: 0.5, y1: 0.598, y2: 0.6 });
    const e = arrastrarAsa(marca('ellipse', 0.5, 0.6, 0.2, 0.2), 'se', { x: 1.4, y: 0.1 });
    expect(e).toMatchObject({ x1: 0.2, x2: 1, y1: 0.2, y2: 0.202 });
  });

  it('line ends move alone', () => {
    expect(arrastrarAsa(marca('arrow', 0.1, 0.1, 0.5, 0.5), 'end', { x: -1, y: 0.3 })).toMatchObject({ x1: 0.1, y1: 0.1, x2: 0, y2: 0.3 });
  });
});

describe('history', () => {
  it('add, undo, redo; a new step forgets redo', () => {
    const a = marca('box', 0, 0, 0.5, 0.5);
    const b = marca('line', 0, 0, 1, 1);
    let h = anadir(anadir(vacio(), a), b);
    h = deshacer(h);
    expect(h.annotations).toEqual([a]);
    expect(puedeRehacer(h)).toBe(true);
    h = rehacer(h);
    expect(h.annotations).toEqual([a, b]);
    h = reemplazar(deshacer(h), []);
    expect(puedeRehacer(h)).toBe(false);
    expect(deshacer(deshacer(deshacer(deshacer(h)))).annotations).toEqual([]);
    expect(puedeDeshacer(vacio())).toBe(false);
  });

  it('an update equal as JSON adds no step', () => {
    const h = anadir(vacio(), marca('box', 0, 0, 0.5, 0.5));
    expect(actualizarUno(h, 0, { ...h.annotations[0] })).toBe(h);
    expect(actualizarUno(h, 0, { ...h.annotations[0], color: '#111827' }).past.length).toBe(2);
  });

  it('undo after a selection move restores the earlier list at its remapped place', () => {
    const o = { x: 0, y: 0, width: 200, height: 100 };
    const n = { x: 50, y: 0, width: 200, height: 100 };
    let h = anadir(vacio(), marca('box', 0.5, 0.5, 1, 1));
    h = anadir(h, marca('line', 0, 0, 0.5, 0.5));
    h = transformar(h, (l) => remapear(l, o, n));
    expect(h.past.length).toBe(2);
    h = deshacer(h);
    expect(h.annotations).toEqual([marca('box', 0.25, 0.5, 0.75, 1)]);
  });
});

describe('remap and visibility', () => {
  it('keeps marks on their screen place, points included', () => {
    const o = { x: 10, y: 20, width: 100, height: 50 };
    const n = { x: 60, y: 20, width: 200, height: 100 };
    const [r] = remapear([marca('brush', 0.5, 0, 1, 1, { points: [{ x: 0.5, y: 0 }] })], o, n);
    expect(r).toMatchObject({ x1: 0, y1: 0, x2: 0.25, y2: 0.5, points: [{ x: 0, y: 0 }] });
    const l = [marca('box', 0, 0, 1, 1)];
    expect(remapear(l, o, { ...n, width: 0 })).toBe(l);
  });

  it('leaves out marks wholly outside the selection, keeps ones reaching in', () => {
    const fuera = marca('box', 1.1, 0.2, 1.5, 0.4);
    const borde = marca('box', 1, 0.2, 1.5, 0.4);
    const trazo = marca('brush', -0.5, -0.5, -0.2, -0.2, { points: [{ x: -0.5, y: -0.5 }, { x: 0.1, y: 0.1 }, { x: -0.2, y: -0.2 }] });
    expect(visibles([fuera, borde, trazo])).toEqual([borde, trazo]);
  });
});

describe('text box', () => {
  it('a new text stays inside the selection', () => {
    const m = textoNuevo({ x: 0.9, y: 0.9 }, sel, '#0a9bff', 24);
    expect(m.x2).toBeCloseTo(1);
    expect(m.x1).toBeCloseTo(1 - 160 / 400);
    expect(m.y1).toBeCloseTo(1 - 60 / 200);
    const chica = textoNuevo({ x: 0.5, y: 0.5 }, { x: 0, y: 0, width: 100, height: 40 }, '#0a9bff', 24);
    expect([chica.x1, chica.y1, chica.x2, chica.y2]).toEqual([0, 0, 1, 1]);
  });

  it('grows to its content, never shrinks, and shifts to stay inside', () => {
    const m = marca('text', 0.95, 0.9, 0.97, 0.95, { size: 40 });
    const g = autoTamano(m, sel, 40, 100);
    expect(g.x2).toBeCloseTo(1);
    expect((g.x2 - g.x1) * 400).toBeCloseTo(50);
    expect(g.y2).toBeCloseTo(1);
    expect((g.y2 - g.y1) * 200).toBeCloseTo(102);
    expect(autoTamano(g, sel, 40, 20)).toBe(g);
  });

  it('rotation points the top toward the pointer', () => {
    expect(rotacionHacia(0, 0, 0, -10)).toBe(0);
    expect(rotacionHacia(0, 0, 10, 0)).toBe(90);
    expect(rotacionHacia(0, 0, 0, 10)).toBe(180);
  });

  it('resizes uniformly about the opposite corner, within the size and selection limits', () => {
    const base = marca('text', 0.25, 0.25, 0.5, 0.5, { size: 24, rotation: 0 });
    const m = escalarTexto(base, 'se', 60, 30, sel);
    expect(m.x1).toBeCloseTo(0.25);
    expect(m.y1).toBeCloseTo(0.25);
    expect((m.x2 - m.x1) * 400).toBeCloseTo(160);
    expect((m.y2 - m.y1) * 200).toBeCloseTo(80);
    expect(m.size).toBe(38);
    // The selection's right edge caps the growth.
    const grande = escalarTexto(base, 'se', 1000, 1000, sel);
    expect(grande.x2).toBeLessThanOrEqual(1 + 1e-9);
    expect(grande.y2).toBeLessThanOrEqual(1 + 1e-9);
    // Never under 12 px type, 32 px wide or 24 px high.
    const chico = escalarTexto(base, 'nw', 500, 500, sel);
    expect((chico.x2 - chico.x1) * 400).toBeCloseTo(100 * 0.5);
    expect(chico.size).toBe(12);
    expect(chico.x2).toBeCloseTo(0.5);
  });

  it('keeps the opposite corner fixed on screen when rotated', () => {
    const base = marca('text', 0.25, 0.25, 0.5, 0.5, { size: 24, rotation: 90 });
    const m = escalarTexto(base, 'se', -20, 10, sel);
    // Rotated 90°, the nw corner of the box sits at the screen's top-right.
    const esquinaNw = (x: Marca) => {
      const cx = ((x.x1 + x.x2) / 2) * 400;
      const cy = ((x.y1 + x.y2) / 2) * 200;
      const hw = ((x.x2 - x.x1) * 400) / 2;
      const hh = ((x.y2 - x.y1) * 200) / 2;
      return { x: cx + hh, y: cy - hw };
    };
    expect(esquinaNw(m).x).toBeCloseTo(esquinaNw(base).x);
    expect(esquinaNw(m).y).toBeCloseTo(esquinaNw(base).y);
    expect(m.size).toBeGreaterThan(24);
  });
});
