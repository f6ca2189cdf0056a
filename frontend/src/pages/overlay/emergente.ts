// An open pop-up of the overlay's bars closes on a press anywhere outside it
// (seen before any other handler) and on Escape, which goes no further and
// gives the focus back to its trigger.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

export function useEmergente(abierto: boolean, cerrar: () => void, zona: RefObject<HTMLElement>, disparador: RefObject<HTMLElement>) {
  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: PointerEvent) => {
      const el = e.target as Node | null;
      if (el && zona.current?.contains(el)) return;
      cerrar();
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      cerrar();
      disparador.current?.focus();
    };
    window.addEventListener('pointerdown', fuera, true);
    window.addEventListener('keydown', escape, true);
    return () => {
      window.removeEventListener('pointerdown', fuera, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, [abierto]);
}
