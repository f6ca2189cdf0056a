// Fades a guide (permission prompt, settings tour) in and out over 0.18 s;
// while it fades out it is hidden from assistive technology and inert.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { movimientoReducido } from './controles';

export function Desvanecer(props: { visible: boolean; clase: string; children: ComponentChildren }) {
  const [montado, setMontado] = useState(props.visible);
  const [saliendo, setSaliendo] = useState(false);
  useEffect(() => {
    if (props.visible) {
      setMontado(true);
      setSaliendo(false);
      return;
    }
    if (!montado) return;
    if (movimientoReducido()) {
      setMontado(false);
      return;
    }
    setSaliendo(true);
    const id = setTimeout(() => {
      setMontado(false);
      setSaliendo(false);
    }, 180);
    return () => clearTimeout(id);
  }, [props.visible]);
  if (!montado) return null;
  return (
    <div class={props.clase + ' desvanecer' + (saliendo ? ' saliendo' : '')} aria-hidden={saliendo ? 'true' : undefined} inert={saliendo}>
      {props.children}
    </div>
  );
}
