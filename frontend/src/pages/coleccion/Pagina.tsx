// The collection window between captures: the bar with the count, and the
// last failure under it. The window is dragged from the margin around the
// bar, and shown by the native side once the page reports ready.
import { useEffect } from 'preact/hooks';
import { collectionDone, collectionExit, collectionReady, collectionResume, getSettings, invoke, setIdioma, useT } from '../../shared/ipc';
import { dosCuadros } from '../../shared/cuadros';
import { setTema } from '../../shared/tema';
import { useAccionUnica } from './acciones';
import { BarraColeccion } from './BarraColeccion';
import { maxImagenes, useEstadoColeccion } from './estado';

const textoDe = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function PaginaColeccion() {
  const t = useT();
  const estado = useEstadoColeccion();
  const { busy, error, setError, ejecutar } = useAccionUnica();

  useEffect(() => {
    let vivo = true;
    let cancelar = () => undefined as void;
    getSettings()
      .then((s) => {
        if (!vivo) return;
        setTema(s.theme);
        setIdioma(s.language);
      })
      .catch((e) => vivo && setError(textoDe(e)))
      .finally(() => {
        if (!vivo) return;
        cancelar = dosCuadros(() => {
          collectionReady().catch((e) => vivo && setError(textoDe(e)));
        });
      });
    return () => {
      vivo = false;
      cancelar();
    };
  }, []);

  // The bar keeps its presses to itself, so only the margin drags.
  const arrastrar = (e: PointerEvent) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('button')) return;
    invoke('plugin:window|start_dragging').catch(() => undefined);
  };

  return (
    <div class="coleccion-pagina" onPointerDown={arrastrar}>
      <BarraColeccion
        count={estado.count}
        busy={busy}
        canNext={estado.active && estado.count < maxImagenes}
        onNext={() => ejecutar(collectionResume)}
        onDone={() => ejecutar(collectionDone)}
        onExit={() => ejecutar(collectionExit)}
      />
      {error && (
        <div class="coleccion-error" role="alert" title={error}>
          {t(error)}
        </div>
      )}
    </div>
  );
}
