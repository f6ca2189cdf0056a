// The native side's events to the overlay (a capture to show, parking, the
// mode, a display to take whole, the colour format) and the window's keys;
// the first load starts with them.
import { useEffect, useRef } from 'preact/hooks';
import { listen } from '../../shared/ipc';
import { overlayMode, overlayParked, overlayShow, overlayTakeScreen } from '../../shared/types';
import type { Carga } from './arranque';
import type { OverlayPayload } from './carga';
import { colorFormatEvent, quieto, type Pagina } from './estado';
import { escucharPixeles } from './pixeles';

export function useEventos(
  { s, pintar }: Pagina,
  { aparcar, cargar }: Carga,
  tomarPantalla: () => void,
  tecla: (e: KeyboardEvent) => void,
) {
  const teclaRef = useRef(tecla);
  teclaRef.current = tecla;

  useEffect(() => {
    const dejar = [
      escucharPixeles(),
      listen(overlayShow, (p) => {
        if (p && typeof p === 'object') cargar(p as OverlayPayload);
      }),
      listen(overlayParked, () => aparcar()),
      listen(overlayMode, (p) => {
        const m = p as { fullScreen?: unknown; withToolbar?: unknown } | null;
        if (!m || typeof m !== 'object') return;
        s.pantallaEntera = m.fullScreen === true;
        s.conBarra = m.withToolbar === true;
        if (s.pantallaEntera) {
          s.sel = null;
          s.arrastre = quieto;
        }
        pintar();
      }),
      listen(overlayTakeScreen, (n) => {
        if (s.listo && s.payload && n === s.payload.screenNumber) tomarPantalla();
      }),
      listen(colorFormatEvent, (f) => {
        if (f === 'hex' || f === 'rgb') {
          s.formato = f;
          pintar();
        }
      }),
    ];
    const teclado = (e: KeyboardEvent) => teclaRef.current(e);
    window.addEventListener('keydown', teclado);
    cargar();
    return () => {
      s.carga++;
      for (const d of dejar) d();
      window.removeEventListener('keydown', teclado);
    };
  }, []);
}
