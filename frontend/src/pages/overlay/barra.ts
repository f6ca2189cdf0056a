// Where the overlay's floating bars go: the main toolbar and the collection
// bar under, over or inside the selection, kept inside the work area.
import { acotar, type Caja, type Vista } from './geometria';

export const alturaBarra = 52;
export const hueco = 10;
export const mitadBarra = 340;
export const mitadColeccion = 252;

export interface Limites {
  top: number;
  bottom: number;
  left: number;
  right: number;
  conArea: boolean;
}

// The work area (page coordinates) clamped to the viewport, or the viewport.
export function limites(area: Caja | null | undefined, v: Vista): Limites {
  if (!area) return { top: 0, bottom: v.height, left: 0, right: v.width, conArea: false };
  return {
    top: acotar(area.y, 0, v.height),
    bottom: acotar(area.y + area.height, 0, v.height),
    left: acotar(area.x, 0, v.width),
    right: acotar(area.x + area.width, 0, v.width),
    conArea: true,
  };
}

// `top` is the bar's top edge when not flipped and its bottom edge when flipped.
export interface Vertical {
  top: number;
  flipped: boolean;
}

export function colocarVertical(sel: Caja, l: Limites): Vertical {
  const T = l.top;
  const B = l.bottom;
  const abajo = sel.y + sel.height;
  if (abajo + hueco >= T && abajo + hueco + alturaBarra <= B) return { top: abajo + hueco, flipped: false };
  if (sel.y - hueco <= B && sel.y - hueco - alturaBarra >= T) return { top: sel.y - hueco, flipped: true };
  return { top: acotar(Math.min(B, abajo) - hueco, Math.min(B, T + alturaBarra), B), flipped: true };
}

// The main toolbar's centre; once its width L is known it stays 8 px inside.
export function centroBarra(sel: Caja, v: Vista, l: Limites, ancho?: number): number {
  let c = acotar(sel.x + sel.width / 2, mitadBarra, v.width - mitadBarra);
  if (ancho !== undefined && ancho > 0) c = Math.max(l.left + ancho / 2 + 8, Math.min(c, l.right - ancho / 2 - 8));
  return c;
}

export function centroColeccion(sel: Caja, v: Vista): number {
  return acotar(sel.x + sel.width / 2, mitadColeccion, v.width - mitadColeccion);
}

// Whether the bar's pop-ups open below it.
export function menusAbajo(pos: Vertical, l: Limites, menu: 'picker' | 'toolbox'): boolean {
  if (!l.conArea) return menu === 'picker' ? pos.flipped : false;
  const bajo = l.bottom - (pos.flipped ? pos.top : pos.top + alturaBarra);
  const sobre = (pos.flipped ? pos.top - alturaBarra : pos.top) - l.top;
  return bajo > sobre;
}

export const mitadOpciones = 210;
export const alturaOpciones = 46;

// The tool-options panel just above the toolbar (or just under it when a
// work area leaves no room above), kept between the bounds.
export function colocarOpciones(sel: Caja, v: Vista, l: Limites): { centro: number; top: number } {
  const centro = acotar(sel.x + sel.width / 2, mitadOpciones, v.width - mitadOpciones);
  const pos = colocarVertical(sel, l);
  let top = pos.flipped ? pos.top - 102 : pos.top - 48;
  if (l.conArea && top < l.top) top = pos.flipped ? pos.top + 4 : pos.top + 56;
  return { centro, top: acotar(top, l.top, l.bottom - alturaOpciones) };
}

// Where the collection bar stands: centred on its point `centro` and placed
// by its top edge or, above a selection with a work area, its bottom edge
// (`bottom` counted from the viewport's bottom). Without a selection it
// stands 16 px above the bottom of the work area (or the viewport).
export interface LugarColeccion {
  centro: number;
  top?: number;
  bottom?: number;
}

export const margenColeccion = 16;

export function colocarColeccion(sel: Caja | null, v: Vista, l: Limites): LugarColeccion {
  if (!sel) return { centro: (l.left + l.right) / 2, bottom: v.height - l.bottom + margenColeccion };
  const centro = centroColeccion(sel, v);
  const pos = colocarVertical(sel, l);
  if (!pos.flipped) return { centro, top: pos.top };
  if (l.conArea) return { centro, bottom: v.height - pos.top };
  return { centro, top: pos.top - alturaBarra };
}
