// The sequence number of the announcement a small notice window shows: taken
// from its event and from its ready command, never lowered by a late,
// smaller number; each new one is reported presented two frames later.
import { useEffect, useState } from 'preact/hooks';
import { dosCuadros } from '../../shared/cuadros';
import { getSettings, invoke, listen, setIdioma } from '../../shared/ipc';

export const esSecuencia = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v > 0;

export function useSecuencia(evento: string, listo: string): number {
  const [secuencia, setSecuencia] = useState(0);
  useEffect(() => {
    let vivo = true;
    const recibir = (v: unknown) => {
      if (!esSecuencia(v)) return;
      getSettings()
        .then((s) => {
          if (vivo) setIdioma(s.language);
        })
        .catch(() => undefined)
        .finally(() => {
          if (vivo) setSecuencia((actual) => Math.max(actual, v));
        });
    };
    let quitar: () => void;
    try {
      quitar = listen(evento, recibir);
    } catch {
      return;
    }
    invoke<unknown>(listo).then(recibir, () => undefined);
    return () => {
      vivo = false;
      quitar();
    };
  }, []);
  return secuencia;
}

export function usePresentar(secuencia: number, comando: string) {
  useEffect(() => {
    if (secuencia === 0) return;
    return dosCuadros(() => {
      invoke(comando, { sequence: secuencia }).catch(() => undefined);
    });
  }, [secuencia]);
}
