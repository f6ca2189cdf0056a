// The theme choice: writes data-tema on the root element.
import type { Theme } from './types';

const KEY = 'dornavel.tema';
let choice: Theme = 'sistema';
let media: MediaQueryList | null = null;

function leer(): Theme {
  try {
    const v = localStorage.getItem(KEY);
    if (v === 'claro' || v === 'oscuro') return v;
  } catch {
    /* storage unavailable */
  }
  return 'sistema';
}

function prefiereOscuro(): boolean {
  return media !== null && media.matches;
}

export function aspectoEfectivo(c: Theme = choice): 'claro' | 'oscuro' {
  if (c === 'oscuro') return 'oscuro';
  if (c === 'sistema' && prefiereOscuro()) return 'oscuro';
  return 'claro';
}

function aplicar(): void {
  const look = aspectoEfectivo();
  document.documentElement.setAttribute('data-tema', look);
  document.documentElement.style.colorScheme = look === 'oscuro' ? 'dark' : 'light';
}

export function setTema(c: Theme): void {
  choice = c === 'claro' || c === 'oscuro' ? c : 'sistema';
  try {
    localStorage.setItem(KEY, choice);
  } catch {
    /* ignored */
  }
  aplicar();
}

export function temaActual(): Theme {
  return choice;
}

choice = leer();
if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
  media = window.matchMedia('(prefers-color-scheme: dark)');
  media.addEventListener?.('change', aplicar);
}
if (typeof document !== 'undefined') aplicar();
