// One collection action at a time: a second click while one runs (even in
// the same frame) is ignored; a failure's text becomes the error.
import { useEffect, useRef, useState } from 'preact/hooks';

const textoDe = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useAccionUnica() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const enCurso = useRef(false);
  const vivo = useRef(true);
  useEffect(
    () => () => {
      vivo.current = false;
    },
    [],
  );

  const ejecutar = (f: () => Promise<unknown>) => {
    if (enCurso.current) return;
    enCurso.current = true;
    setBusy(true);
    setError(null);
    f()
      .catch((e) => {
        if (vivo.current) setError(textoDe(e));
      })
      .finally(() => {
        enCurso.current = false;
        if (vivo.current) setBusy(false);
      });
  };
  return { busy, error, setError, ejecutar };
}
