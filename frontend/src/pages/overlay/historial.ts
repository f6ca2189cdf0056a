// The annotation history: the current list with the lists before it (undo)
// and after it (redo). Every operation answers a new history.
import type { Marca } from './anotaciones';

export interface Historial {
  past: Marca[][];
  annotations: Marca[];
  future: Marca[][];
}

export const vacio = (): Historial => ({ past: [], annotations: [], future: [] });

// Replaces the current list with `lista` as one step; redo is forgotten.
export function reemplazar(h: Historial, lista: Marca[]): Historial {
  return { past: [...h.past, h.annotations], annotations: lista, future: [] };
}

export function anadir(h: Historial, m: Marca): Historial {
  return reemplazar(h, [...h.annotations, m]);
}

export function deshacer(h: Historial): Historial {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), annotations: h.past[h.past.length - 1], future: [h.annotations, ...h.future] };
}

export function rehacer(h: Historial): Historial {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.annotations], annotations: h.future[0], future: h.future.slice(1) };
}

// One mapping applied to every list, without a step of its own.
export function transformar(h: Historial, f: (lista: Marca[]) => Marca[]): Historial {
  return { past: h.past.map(f), annotations: f(h.annotations), future: h.future.map(f) };
}

export const puedeDeshacer = (h: Historial) => h.past.length > 0;
export const puedeRehacer = (h: Historial) => h.future.length > 0;

// The list with element i replaced, as one step; nothing when it is the same
// as JSON.
export function actualizarUno(h: Historial, i: number, m: Marca): Historial {
  const antes = h.annotations[i];
  if (!antes || JSON.stringify(antes) === JSON.stringify(m)) return h;
  return reemplazar(h, h.annotations.map((a, k) => (k === i ? m : a)));
}

export function quitarUno(h: Historial, i: number): Historial {
  if (i < 0 || i >= h.annotations.length) return h;
  return reemplazar(h, h.annotations.filter((_, k) => k !== i));
}
