// Geometry of the capture overlay: rectangles in page pixels, their
// conversion to global display points, the window list, the last region, the
// selection gestures and keyboard steps, colours and the magnifier's place.
import type { Rect } from '../../shared/types';

export interface Caja {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Monitor {
  id: number;
  label?: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number | null;
  isPrimary?: boolean;
}

export interface VentanaEnPantalla {
  title: string;
  rect: Rect;
}

export interface Vista {
  width: number;
  height: number;
}

export type Asa = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const asas: readonly Asa[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

// min(max(v, lo), max(lo, hi)): the low bound wins when the range is empty.
export function acotar(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

// A rectangle counts as a selection only from 4 × 4 on.
export function esSeleccion(r: Caja | null | undefined): r is Caja {
  return !!r && r.width >= 4 && r.height >= 4;
}

export function contiene(r: Caja, px: number, py: number): boolean {
  return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
}

// Edges included: a press on the border of a selection grabs it.
export function contieneConBordes(r: Caja, px: number, py: number): boolean {
  return px >= r.x && px <= r.x + r.width && py >= r.y && py <= r.y + r.height;
}

// The rectangle spanned by two corners (minimum corner, absolute sizes).
export function entre(ax: number, ay: number, bx: number, by: number): Caja {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), width: Math.abs(bx - ax), height: Math.abs(by - ay) };
}

// Page pixels are display points here, so the factor is 1.
export function aPagina(g: Rect, m: Monitor, f = 1): Caja {
  return { x: (g.x - m.x) / f, y: (g.y - m.y) / f, width: g.width / f, height: g.height / f };
}

// Every region sent to a command: integer coordinates, sizes of at least 2.
export function aGlobal(r: Caja, m: Monitor, f = 1): Rect {
  return {
    x: Math.round(m.x + r.x * f),
    y: Math.round(m.y + r.y * f),
    width: Math.max(2, Math.round(r.width * f)),
    height: Math.max(2, Math.round(r.height * f)),
  };
}

export function vistaEntera(v: Vista): Caja {
  return { x: 0, y: 0, width: v.width, height: v.height };
}

// The part of a rectangle inside the viewport, or null when none is left.
export function recortar(r: Caja, v: Vista): Caja | null {
  const x1 = Math.max(0, r.x);
  const y1 = Math.max(0, r.y);
  const x2 = Math.min(v.width, r.x + r.width);
  const y2 = Math.min(v.height, r.y + r.height);
  if (x2 <= x1 || y2 <= y1) return null;
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

export interface VentanaLocal {
  title: string;
  rect: Caja;
}

// The payload's windows in page coordinates, kept when larger than 8 × 8 and
// overlapping the viewport; frontmost first.
export function ventanasLocales(lista: readonly VentanaEnPantalla[], m: Monitor, v: Vista): VentanaLocal[] {
  const out: VentanaLocal[] = [];
  for (const w of lista) {
    const r = aPagina(w.rect, m);
    if (r.width <= 8 || r.height <= 8) continue;
    if (r.x < v.width && r.y < v.height && r.x + r.width > 0 && r.y + r.height > 0)
      out.push({ title: String(w.title ?? ''), rect: r });
  }
  return out;
}

export function ventanaEn(lista: readonly VentanaLocal[], px: number, py: number): VentanaLocal | null {
  return lista.find((w) => contiene(w.rect, px, py)) ?? null;
}

// The previous capture's region, offered only on the display holding its centre.
export function regionAnterior(r: Rect | null | undefined, m: Monitor): Caja | null {
  if (!r) return null;
  const cx = r.x + Math.floor(r.width / 2);
  const cy = r.y + Math.floor(r.height / 2);
  if (cx < m.x || cx >= m.x + m.width || cy < m.y || cy >= m.y + m.height) return null;
  return aPagina(r, m);
}

// Moving by drag: the selection stays inside the viewport, size unchanged.
export function mover(base: Caja, grabX: number, grabY: number, px: number, py: number, v: Vista): Caja {
  return {
    x: acotar(px - grabX, 0, v.width - base.width),
    y: acotar(py - grabY, 0, v.height - base.height),
    width: base.width,
    height: base.height,
  };
}

// Resizing by a handle; past the opposite edge the rectangle flips.
export function redimensionar(base: Caja, asa: Asa, px: number, py: number): Caja {
  let x1 = base.x;
  let y1 = base.y;
  let x2 = base.x + base.width;
  let y2 = base.y + base.height;
  if (asa.includes('w')) x1 = px;
  if (asa.includes('e')) x2 = px;
  if (asa.startsWith('n')) y1 = py;
  if (asa.startsWith('s')) y2 = py;
  return entre(x1, y1, x2, y2);
}

// A press outside the selection grows it to take in the (clamped) point.
export function crecer(sel: Caja, px: number, py: number, v: Vista): Caja {
  const x = acotar(px, 0, v.width);
  const y = acotar(py, 0, v.height);
  return entre(Math.min(sel.x, x), Math.min(sel.y, y), Math.max(sel.x + sel.width, x), Math.max(sel.y + sel.height, y));
}

const flechas: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function esFlecha(key: string): boolean {
  return key in flechas;
}

// Arrow keys move the selection by the step (10 with Shift), kept inside the
// viewport as drags are; with Alt they change the width (left/right) or the
// height (up/down) instead, never below 2 and never past the viewport's edge.
export function pasoTeclado(sel: Caja, key: string, shift: boolean, alt: boolean, v: Vista): Caja {
  const d = flechas[key];
  if (!d) return sel;
  const paso = shift ? 10 : 1;
  if (alt) {
    if (d[0] !== 0) return { ...sel, width: acotar(sel.width + d[0] * paso, 2, v.width - sel.x) };
    return { ...sel, height: acotar(sel.height + d[1] * paso, 2, v.height - sel.y) };
  }
  return {
    ...sel,
    x: acotar(sel.x + d[0] * paso, 0, v.width - sel.width),
    y: acotar(sel.y + d[1] * paso, 0, v.height - sel.height),
  };
}

export type FormatoColor = 'hex' | 'rgb';

export function colorHex(r: number, g: number, b: number): string {
  return '#' + [r, g, b].map((c) => (c & 255).toString(16).padStart(2, '0')).join('');
}

export function textoColor(hex: string, formato: FormatoColor): string {
  if (formato === 'hex') return hex;
  const n = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${n.join(', ')})`;
}

// The canvas pixel under a page point: ⌊p·scale⌋, clamped to the canvas.
export function pixelBajo(px: number, py: number, scale: number, w: number, h: number): [number, number] {
  return [acotar(Math.floor(px * scale), 0, w - 1), acotar(Math.floor(py * scale), 0, h - 1)];
}

export const lupa = { ancho: 222, alto: 270, lienzo: 220, bloque: 6, lado: 36 } as const;

// The magnifier panel 18 px right of and below the pointer, flipped to the
// left or above when it would leave the viewport, then clamped inside.
export function colocarLupa(px: number, py: number, v: Vista): { left: number; top: number } {
  let left = px + 18;
  let top = py + 18;
  if (left + lupa.ancho > v.width) left = px - 18 - lupa.ancho;
  if (top + lupa.alto > v.height) top = py - 18 - lupa.alto;
  return { left: acotar(left, 0, v.width - lupa.ancho), top: acotar(top, 0, v.height - lupa.alto) };
}

// First image pixel of the magnified square along one axis.
export function origenLupa(pos: number, tam: number): number {
  return acotar(Math.round(pos) - lupa.lado / 2, 0, tam - lupa.lado);
}
