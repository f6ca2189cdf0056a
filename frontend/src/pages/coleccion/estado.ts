// The multi-image collection's state as the pages see it: {active, count},
// kept current from the native event, with the status query as a fallback
// that never overrides an event.
import { useEffect, useState } from 'preact/hooks';
import { collectionEvent, collectionStatus, listen } from '../../shared/ipc';

export interface EstadoColeccion {
  active: boolean;
  count: number;
}

export const sinColeccion: EstadoColeccion = { active: false, count: 0 };
export const maxImagenes = 10;

// A payload or answer as the state, or null when it is not one.
export function comoEstado(v: unknown): EstadoColeccion | null {
  if (!v || typeof v !== 'object') return null;
  const { active, count } = v as { active?: unknown; count?: unknown };
  if (typeof active !== 'boolean' || typeof count !== 'number' || !Number.isFinite(count)) return null;
  return { active, count: Math.max(0, Math.floor(count)) };
}

// Subscribes first; the status answer counts only when no event came in
// meanwhile. Failures leave the state as it is.
export function useEstadoColeccion(): EstadoColeccion {
  const [estado, setEstado] = useState<EstadoColeccion>(sinColeccion);
  useEffect(() => {
    let vivo = true;
    let conEvento = false;
    let quitar: (() => void) | null = null;
    try {
      quitar = listen(collectionEvent, (p) => {
        const e = comoEstado(p);
        if (!vivo || !e) return;
        conEvento = true;
        setEstado(e);
      });
    } catch {
      return;
    }
    collectionStatus()
      .then((r) => {
        const e = comoEstado(r);
        if (vivo && !conEvento && e) setEstado(e);
      })
      .catch(() => undefined);
    return () => {
      vivo = false;
      quitar?.();
    };
  }, []);
  return estado;
}
