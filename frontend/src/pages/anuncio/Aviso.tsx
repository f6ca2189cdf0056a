// The completion notice: "done, saved"; clicking it opens the result, its
// close button or the timer dismisses it. Every request names the
// announcement it is about.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, useT } from '../../shared/ipc';
import { Despedida } from './despedida';
import { usePresentar, useSecuencia } from './secuencia';

export const completionToastEvent = 'quilmark://completion-toast';

export function Aviso() {
  const t = useT();
  const secuencia = useSecuencia(completionToastEvent, 'completion_toast_ready');
  const [saliendo, setSaliendo] = useState(false);
  const caja = useRef<HTMLDivElement>(null);
  const actual = useRef(0);
  actual.current = secuencia;
  const despedida = useRef<Despedida | null>(null);
  if (!despedida.current)
    despedida.current = new Despedida(setSaliendo, (abrir) => {
      invoke(abrir ? 'completion_toast_open' : 'completion_toast_dismiss', { sequence: actual.current }).catch(() => undefined);
    });
  const d = despedida.current;

  usePresentar(secuencia, 'completion_toast_present');
  useEffect(() => {
    if (secuencia === 0) return;
    d.nueva(caja.current?.matches(':hover') ?? false);
  }, [secuencia]);
  useEffect(() => () => d.limpiar(), []);

  if (secuencia === 0) return null;
  return (
    <div
      ref={caja}
      class="aviso"
      role="status"
      aria-live="polite"
      data-leaving={saliendo ? 'true' : 'false'}
      onPointerEnter={() => d.entrar()}
      onPointerLeave={() => d.salir()}
      onFocusIn={() => d.enfocar()}
      onFocusOut={(e) => d.desenfocar(e.relatedTarget instanceof Node && !!caja.current?.contains(e.relatedTarget))}
    >
      <button type="button" class="aviso-cuerpo" aria-label={t('Ver resultado organizado')} onClick={() => d.terminar(true)}>
        <span class="aviso-circulo" aria-hidden="true">
          <svg width="17" height="17" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round">
            <path d="M5 12.5l4.5 4.5L19 7.5" />
          </svg>
        </span>
        <span class="aviso-textos">
          <span class="aviso-titulo">{t('Organización completada')}</span>
          <span class="aviso-detalle">{t('Guardado')}</span>
        </span>
        <span class="aviso-marca" aria-hidden="true">
          Quilmark
        </span>
      </button>
      <button type="button" class="aviso-cerrar" aria-label={t('Cerrar notificación')} onClick={() => d.terminar(false)}>
        <svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
          <path d="M6 6l12 12M18 6L6 18" />
        </svg>
      </button>
    </div>
  );
}
