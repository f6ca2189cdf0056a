// Drawing on the selection: a mark started by a press, followed by the
// pointer and kept or dropped on release; moving and reshaping the last
// shape by its handles; the text box (new place, auto size, rotation and
// uniform resize about the opposite corner).
import type { Forma, Herramienta, Marca, ModoMosaico, Punto } from './anotaciones';
import type { Caja } from './geometria';

const fr = (v: number) => Math.min(1, Math.max(0, v));

// A page point as clamped fractions of the selection.
export function aFraccion(px: number, py: number, sel: Caja): Punto {
  return { x: fr((px - sel.x) / sel.width), y: fr((py - sel.y) / sel.height) };
}

// The kind a tool draws.
export function tipoDe(h: Herramienta, forma: Forma, modo: ModoMosaico): string {
  if (h === 'shape') return forma;
  if (h === 'brush') return 'brush';
  if (h === 'mosaic') return modo === 'box' ? 'mosaic_box' : 'mosaic';
  return h;
}

export function empezar(kind: string, p: Punto, color: string, size: number): Marca {
  const m: Marca = { kind, x1: p.x, y1: p.y, x2: p.x, y2: p.y, color, size, text: '' };
  if (kind === 'brush' || kind === 'mosaic') m.points = [{ x: p.x, y: p.y }];
  return m;
}

export function seguir(m: Marca, p: Punto): Marca {
  const out = { ...m, x2: p.x, y2: p.y };
  if (m.points) out.points = [...m.points, { x: p.x, y: p.y }];
  return out;
}

// Kept on release: a stroke with points; a line or arrow longer than 2 page
// pixels; anything else wider and higher than 2 page pixels.
export function seConserva(m: Marca, sel: Caja): boolean {
  if (m.points && m.points.length > 0) return true;
  const w = Math.abs(m.x2 - m.x1) * sel.width;
  const h = Math.abs(m.y2 - m.y1) * sel.height;
  // Fractions of page pixels carry rounding: 2 px measured as 2.0000000001.
  const mas2 = (v: number) => v > 2 + 1e-6;
  if (m.kind === 'line' || m.kind === 'arrow') return mas2(Math.hypot(w, h));
  return mas2(w) && mas2(h);
}

// Moved by (dx, dy) fractions, stopping at the selection's edges; points stay.
export function moverMarca(m: Marca, dx: number, dy: number): Marca {
  const ddx = Math.min(Math.max(dx, -Math.min(m.x1, m.x2)), 1 - Math.max(m.x1, m.x2));
  const ddy = Math.min(Math.max(dy, -Math.min(m.y1, m.y2)), 1 - Math.max(m.y1, m.y2));
  return { ...m, x1: m.x1 + ddx, x2: m.x2 + ddx, y1: m.y1 + ddy, y2: m.y2 + ddy };
}

export type AsaForma = 'start' | 'end' | 'nw' | 'ne' | 'sw' | 'se';

export function asasDe(m: Marca): { asa: AsaForma; x: number; y: number }[] {
  if (m.kind === 'line' || m.kind === 'arrow')
    return [
      { asa: 'start', x: m.x1, y: m.y1 },
      { asa: 'end', x: m.x2, y: m.y2 },
    ];
  const l = Math.min(m.x1, m.x2);
  const r = Math.max(m.x1, m.x2);
  const t = Math.min(m.y1, m.y2);
  const b = Math.max(m.y1, m.y2);
  return [
    { asa: 'nw', x: l, y: t },
    { asa: 'ne', x: r, y: t },
    { asa: 'sw', x: l, y: b },
    { asa: 'se', x: r, y: b },
  ];
}

export const MINIMO = 0.002;

// A handle dragged to point p (fractions): the ends of lines and arrows; a
// corner sets the sides it names, the result normalised and at least 0.002
// wide and high.
export function arrastrarAsa(m: Marca, asa: AsaForma, p: Punto): Marca {
  const px = fr(p.x);
  const py = fr(p.y);
  if (asa === 'start') return { ...m, x1: px, y1: py };
  if (asa === 'end') return { ...m, x2: px, y2: py };
  let l = Math.min(m.x1, m.x2);
  let r = Math.max(m.x1, m.x2);
  let t = Math.min(m.y1, m.y2);
  let b = Math.max(m.y1, m.y2);
  if (asa.includes('w')) l = Math.min(px, r - MINIMO);
  else r = Math.max(px, l + MINIMO);
  if (asa.startsWith('n')) t = Math.min(py, b - MINIMO);
  else b = Math.max(py, t + MINIMO);
  return { ...m, x1: l, y1: t, x2: r, y2: b };
}

// ---------------------------------------------------------------- texts

// A new text at p: min(160, width) × min(60, height) page pixels, moved left
// and up as needed to stay inside the selection.
export function textoNuevo(p: Punto, sel: Caja, color: string, size: number): Marca {
  const w = Math.min(160, sel.width) / sel.width;
  const h = Math.min(60, sel.height) / sel.height;
  const x1 = Math.max(0, Math.min(p.x, 1 - w));
  const y1 = Math.max(0, Math.min(p.y, 1 - h));
  return { kind: 'text', x1, y1, x2: x1 + w, y2: y1 + h, color, size, text: '', rotation: 0 };
}

// The box grown to its content: at least min(width, size + 10) page pixels
// wide (to the right, shifted left to stay inside), and higher (never lower)
// when the content needs more than 1 px beyond the current height.
export function autoTamano(m: Marca, sel: Caja, size: number, altoContenido: number): Marca {
  let { x1, x2, y1, y2 } = m;
  const minW = Math.min(sel.width, size + 10) / sel.width;
  if (x2 - x1 < minW - 1e-9) {
    x2 = x1 + minW;
    if (x2 > 1) {
      x1 -= x2 - 1;
      x2 = 1;
    }
  }
  const queda = Math.min(sel.height, Math.max(24, altoContenido + 2));
  if (queda > (y2 - y1) * sel.height + 1) {
    y2 = y1 + queda / sel.height;
    if (y2 > 1) {
      y1 -= y2 - 1;
      y2 = 1;
    }
  }
  if (x1 === m.x1 && x2 === m.x2 && y1 === m.y1 && y2 === m.y2) return m;
  return { ...m, x1, x2, y1, y2 };
}

// Degrees from the box centre to the pointer, 0 straight up, clockwise.
export function rotacionHacia(cx: number, cy: number, px: number, py: number): number {
  return Math.round((Math.atan2(py - cy, px - cx) * 180) / Math.PI + 90);
}

export type Esquina = 'nw' | 'ne' | 'sw' | 'se';

// A uniform resize by the pointer delta (dx, dy) in page pixels, the opposite
// corner fixed in the rotated frame. Answers the new box and font size.
export function escalarTexto(base: Marca, esquina: Esquina, dx: number, dy: number, sel: Caja): Marca {
  const size = base.size ?? 24;
  const L = (base.x2 - base.x1) * sel.width;
  const A = (base.y2 - base.y1) * sel.height;
  if (!(L > 0 && A > 0)) return base;
  const th = ((base.rotation ?? 0) * Math.PI) / 180;
  const c = Math.cos(th);
  const s = Math.sin(th);
  const sx = esquina.includes('e') ? 1 : -1;
  const sy = esquina.startsWith('s') ? 1 : -1;
  const u = dx * c + dy * s;
  const v = -dx * s + dy * c;
  let k = 1 + (u * sx * L + v * sy * A) / (L * L + A * A);
  // Box frame to the selection's page frame (origin at its top-left).
  const gira = (bx: number, by: number) => ({ x: bx * c - by * s, y: bx * s + by * c });
  const cx = ((base.x1 + base.x2) / 2) * sel.width;
  const cy = ((base.y1 + base.y2) / 2) * sel.height;
  const f = gira((-sx * L) / 2, (-sy * A) / 2);
  const fijo = { x: cx + f.x, y: cy + f.y };
  const lower = Math.max(12 / size, Math.min(32, L) / L, Math.min(24, A) / A);
  let upper = 256 / size;
  for (const d of [gira(sx * L, 0), gira(0, sy * A), gira(sx * L, sy * A)]) {
    for (const [m, p0, lim] of [
      [d.x, fijo.x, sel.width],
      [d.y, fijo.y, sel.height],
    ] as const) {
      if (Math.abs(m) < 0.001) continue;
      upper = Math.min(upper, m > 0 ? (lim - p0) / m : -p0 / m);
    }
  }
  k = Math.min(Math.max(k, lower), Math.max(lower, upper));
  const nL = L * k;
  const nA = A * k;
  const off = gira((sx * nL) / 2, (sy * nA) / 2);
  const ncx = fijo.x + off.x;
  const ncy = fijo.y + off.y;
  return {
    ...base,
    x1: (ncx - nL / 2) / sel.width,
    x2: (ncx + nL / 2) / sel.width,
    y1: (ncy - nA / 2) / sel.height,
    y2: (ncy + nA / 2) / sel.height,
    size: Math.round(size * k),
  };
}
