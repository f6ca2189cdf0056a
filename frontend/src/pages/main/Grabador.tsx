// The capture-shortcut recorder: key caps while idle; while recording, the
// next counted key press becomes the new accelerator.
import { Fragment } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { partesAtajo } from '../../shared/teclas';
import { leerPulsacion } from './grabador';

export function Teclas({ atajo }: { atajo: string }) {
  const t = useT();
  const partes = partesAtajo(atajo);
  return (
    <span class="teclas">
      {partes.map((p, i) => (
        <Fragment key={i}>
          {i > 0 && <span class="teclas-mas">+</span>}
          <kbd class="tecla">{t(p)}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

export function Grabador(props: { atajo: string; registrado: boolean; onCambio: (atajo: string) => void }) {
  const t = useT();
  const [grabando, setGrabando] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  const cambio = useRef(props.onCambio);
  cambio.current = props.onCambio;

  // Listening starts as the recording state renders, not after the next
  // paint: keys pressed right after the click must already count.
  useLayoutEffect(() => {
    if (!grabando) return;
    const tecla = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      const l = leerPulsacion(e);
      if (l.tipo === 'cancelar') setGrabando(false);
      else if (l.tipo === 'atajo') {
        setGrabando(false);
        cambio.current(l.atajo);
      }
    };
    const raton = (e: MouseEvent) => {
      if (ref.current && ref.current.contains(e.target as Node)) return;
      setGrabando(false);
    };
    window.addEventListener('keydown', tecla, true);
    window.addEventListener('mousedown', raton, true);
    return () => {
      window.removeEventListener('keydown', tecla, true);
      window.removeEventListener('mousedown', raton, true);
    };
  }, [grabando]);

  return (
    <button
      ref={ref}
      type="button"
      class={'grabador' + (grabando ? ' grabando' : '') + (!props.registrado && !grabando ? ' ocupado' : '')}
      title={grabando ? t('Pulsa la combinación · las que ya usan el escritorio u otro programa no llegan hasta aquí') : t('Clic para cambiar el atajo')}
      aria-pressed={grabando}
      onClick={() => setGrabando((g) => !g)}
    >
      {grabando ? <span class="grabador-aviso">{t('Pulsa las teclas…')}</span> : <Teclas atajo={props.atajo} />}
    </button>
  );
}
