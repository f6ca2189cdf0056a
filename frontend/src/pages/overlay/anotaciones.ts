// The annotation records of the overlay, the palette, the tools with their
// size ranges, the size clamp, the remap that keeps marks in place when the
// selection changes, and the filter of marks that can still be seen.
import type { Caja } from './geometria';

export interface Punto {
  x: number;
  y: number;
}

// One mark, in fractions of the selection (0 = left/top edge, 1 = right/bottom
// edge); the field names are the native annotation's.
export interface Marca {
  kind: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  size?: number;
  text: string;
  points?: Punto[];
  rotation?: number;
}

export const paleta = ['#ef4444', '#0a9bff', '#22c55e', '#fbbf24', '#111827'] as const;
export const colorResaltado = '#fbbf24';

export type Herramienta = 'shape' | 'brush' | 'text' | 'mosaic' | 'eraser';
export type Forma = 'box' | 'rounded_box' | 'ellipse' | 'line' | 'arrow';
export type ModoMosaico = 'box' | 'brush';

export const herramientas: readonly Herramienta[] = ['shape', 'brush', 'text', 'mosaic', 'eraser'];
export const formas: readonly Forma[] = ['box', 'rounded_box', 'ellipse', 'line', 'arrow'];

export const rangos: Record<Herramienta, { min: number; max: number; inicial: number }> = {
  shape: { min: 1, max: 12, inicial: 4 },
  brush: { min: 1, max: 32, inicial: 4 },
  text: { min: 12, max: 256, inicial: 24 },
  mosaic: { min: 8, max: 64, inicial: 20 },
  eraser: { min: 6, max: 64, inicial: 20 },
};

// The size a tool starts with when it is picked from the toolbar.
export function tamanoInicial(h: Herramienta): number {
  return h === 'text' ? 24 : h === 'mosaic' || h === 'eraser' ? 20 : 4;
}

// round(value) clamped to the tool's range; a value that is not a number
// gives the tool's default.
export function acotarTamano(h: Herramienta, v: number): number {
  const r = rangos[h];
  if (!Number.isFinite(v)) return r.inicial;
  return Math.min(r.max, Math.max(r.min, Math.round(v)));
}

const mapearPuntos = (m: Marca, fx: (x: number) => number, fy: (y: number) => number): Marca => {
  const out: Marca = { ...m, x1: fx(m.x1), y1: fy(m.y1), x2: fx(m.x2), y2: fy(m.y2) };
  if (m.points) out.points = m.points.map((p) => ({ x: fx(p.x), y: fy(p.y) }));
  return out;
};

// The marks of selection O placed in selection N so that each keeps its
// place on the screen; nothing changes unless both have a positive size.
export function remapear(lista: Marca[], o: Caja, n: Caja): Marca[] {
  if (!(o.width > 0 && o.height > 0 && n.width > 0 && n.height > 0)) return lista;
  const fx = (x: number) => (o.x + x * o.width - n.x) / n.width;
  const fy = (y: number) => (o.y + y * o.height - n.y) / n.height;
  return lista.map((m) => mapearPuntos(m, fx, fy));
}

// Whether some part of the mark's extent reaches into the selection.
export function puedeVerse(m: Marca): boolean {
  const xs = [m.x1, m.x2, ...(m.points ?? []).map((p) => p.x)];
  const ys = [m.y1, m.y2, ...(m.points ?? []).map((p) => p.y)];
  return Math.max(...xs) >= 0 && Math.min(...xs) <= 1 && Math.max(...ys) >= 0 && Math.min(...ys) <= 1;
}

export function visibles(lista: Marca[]): Marca[] {
  return lista.filter(puedeVerse);
}

// The tool settings a selected mark hands over: its colour and its size (24
// for a text without one, else 4).
export function ajustesDe(m: Marca): { color: string; size: number } {
  return { color: m.color, size: m.size ?? (m.kind === 'text' ? 24 : 4) };
}

export const esForma = (kind: string): kind is Forma => (formas as readonly string[]).includes(kind);
