// Where the settings view's floating pieces go: the explanation bubble, the
// select popover and the tour card.

export interface Caja {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Ventana {
  width: number;
  height: number;
}

// min(max(v, lo), max(lo, hi)): the low bound wins when the range is empty.
export function acotar(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

// The explanation bubble under (or over) the row's icon.
export function colocarBurbuja(icono: Caja, burbuja: { width: number; height: number }, v: Ventana) {
  const left = acotar(icono.left, 8, v.width - burbuja.width - 8);
  let top = icono.top + icono.height + 8;
  if (top + burbuja.height > v.height) top = Math.max(8, icono.top - burbuja.height - 8);
  return { top, left };
}

// The select's option list, right-aligned with its button.
export function colocarLista(boton: Caja, alturaLista: number, v: Ventana) {
  const width = Math.min(Math.max(boton.width, 164), v.width - 16);
  const left = acotar(boton.left + boton.width - width, 8, v.width - width - 8);
  const maxHeight = v.height - 16;
  const alto = Math.min(alturaLista, maxHeight);
  let top = boton.top + boton.height + 8;
  if (top + alto > v.height) top = Math.max(8, boton.top - alto - 8);
  return { top, left, width, maxHeight };
}

export const ANCHO_TARJETA_TOUR = 330;
const MARGEN = 14;

// The tour card beside the lit rectangle, or centred without one.
export function colocarTarjetaTour(rect: Caja | null, alturaTarjeta: number, v: Ventana) {
  const w = ANCHO_TARJETA_TOUR;
  const h = alturaTarjeta;
  if (!rect) return { top: (v.height - h) / 2, left: (v.width - w) / 2 };
  const left = acotar(rect.left + rect.width / 2 - w / 2, MARGEN, v.width - w - MARGEN);
  const abajo = rect.top + rect.height + MARGEN;
  if (abajo + h <= v.height - MARGEN) return { top: abajo, left };
  const arriba = rect.top - h - MARGEN;
  if (arriba >= MARGEN) return { top: arriba, left };
  const top = acotar(rect.top + rect.height / 2 - h / 2, MARGEN, v.height - h - MARGEN);
  const derecha = rect.left + rect.width + MARGEN;
  if (derecha + w <= v.width - MARGEN) return { top, left: derecha };
  return { top, left: Math.max(MARGEN, rect.left - w - MARGEN) };
}
