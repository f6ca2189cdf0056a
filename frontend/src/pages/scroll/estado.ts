// The scrolling-capture pages' rules: the mode of the window, which modes
// poll, and when an answer changes the toolbar's status.

export type Modo = 'mask' | 'edge' | 'record-edge' | 'preview' | 'toolbar';

export interface EstadoScroll {
  id: string;
  revision: number;
  url?: string | null;
  error?: string | null;
}

const modos: readonly Modo[] = ['mask', 'edge', 'record-edge', 'preview', 'toolbar'];

// The query's `mode`; the toolbar when it is missing or unknown.
export function modoDeConsulta(search: string): Modo {
  const m = new URLSearchParams(search).get('mode');
  return modos.includes(m as Modo) ? (m as Modo) : 'toolbar';
}

export const sondea = (modo: Modo) => modo === 'toolbar' || modo === 'preview';

// Whether the toolbar keeps a new answer: its id, revision or error differs.
export function cambia(antes: EstadoScroll | null, ahora: EstadoScroll): boolean {
  return !antes || antes.id !== ahora.id || antes.revision !== ahora.revision || (antes.error ?? null) !== (ahora.error ?? null);
}

// The message line: the page's own error, else the status error.
export const mensaje = (propio: string | null, estado: EstadoScroll | null) => propio ?? estado?.error ?? null;

// The period between an answer and the next poll.
export const PERIODO_MS = 80;
