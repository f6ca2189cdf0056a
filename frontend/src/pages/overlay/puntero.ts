// The selection's pointer gestures: drawing it (or taking the window under
// the pointer), moving, growing and resizing it by its handles, and the
// colour sampled under the pointer.
import { useEffect } from 'preact/hooks';
import type { Acciones } from './acciones';
import { quieto, vistaActual, type Pagina } from './estado';
import {
  acotar,
  contieneConBordes,
  crecer,
  entre,
  esSeleccion,
  mover,
  recortar,
  redimensionar,
  ventanaEn,
  type Asa,
  type VentanaLocal,
} from './geometria';

export function punteroDe({ s, pintar }: Pagina, { cancelar, tomarPantalla }: Acciones, locales: VentanaLocal[]) {
  function presionar(e: PointerEvent) {
    if (!s.listo) return;
    const px = e.clientX;
    const py = e.clientY;
    const valida = esSeleccion(s.sel) ? s.sel : null;
    if (e.button === 2) {
      if (!s.ocupado && !(valida && contieneConBordes(valida, px, py))) cancelar();
      return;
    }
    if (e.button !== 0 || s.ocupado) return;
    e.preventDefault();
    if (s.pantallaEntera) {
      tomarPantalla();
      return;
    }
    if (valida) {
      if (contieneConBordes(valida, px, py)) s.arrastre = { tipo: 'moving', grabX: px - valida.x, grabY: py - valida.y, base: valida };
      else s.sel = crecer(valida, px, py, vistaActual());
      pintar();
      return;
    }
    const w = ventanaEn(locales, px, py);
    s.arrastre = { tipo: 'drawing', ox: px, oy: py, candidato: w ? recortar(w.rect, vistaActual()) : null };
    s.sel = { x: px, y: py, width: 0, height: 0 };
    pintar();
  }

  function presionarAsa(asa: Asa, e: PointerEvent) {
    e.stopPropagation();
    if (e.button !== 0 || s.ocupado || !esSeleccion(s.sel)) return;
    e.preventDefault();
    s.arrastre = { tipo: 'resizing', asa, base: s.sel };
    pintar();
  }

  return { presionar, presionarAsa };
}

// The window's own pointer moves and releases drive a drag to its end, even
// outside the page's elements.
export function usePuntero({ s, pintar }: Pagina, { muestrear, accionRegion, instantaneoAhora }: Acciones) {
  useEffect(() => {
    const mueve = (e: PointerEvent) => {
      const a = s.arrastre;
      const vv = vistaActual();
      // Drags follow the pointer only inside this display.
      const px = acotar(e.clientX, 0, vv.width);
      const py = acotar(e.clientY, 0, vv.height);
      if (a.tipo === 'idle') {
        if (e.target instanceof Element && e.target.closest('.barra, .menu-flotante')) return;
        s.puntero = { x: e.clientX, y: e.clientY };
        muestrear(e.clientX, e.clientY);
      } else {
        s.puntero = { x: px, y: py };
        if (a.tipo === 'drawing') {
          s.sel = entre(a.ox, a.oy, px, py);
          muestrear(px, py);
        } else if (a.tipo === 'moving') s.sel = mover(a.base, a.grabX, a.grabY, px, py, vv);
        else s.sel = redimensionar(a.base, a.asa, px, py);
      }
      pintar();
    };
    const suelta = (e: PointerEvent) => {
      const a = s.arrastre;
      if (a.tipo === 'idle') return;
      // The release's own position ends the drag: a busy page may not have
      // seen the moves just before it.
      if (e.type === 'pointerup') mueve(e);
      s.arrastre = quieto;
      if (a.tipo === 'drawing') {
        if (!esSeleccion(s.sel)) s.sel = a.candidato;
        if (s.sel && instantaneoAhora()) accionRegion('copy');
      }
      pintar();
    };
    const menu = (e: Event) => e.preventDefault();
    window.addEventListener('pointermove', mueve);
    window.addEventListener('pointerup', suelta);
    window.addEventListener('pointercancel', suelta);
    window.addEventListener('contextmenu', menu);
    window.addEventListener('resize', pintar);
    return () => {
      window.removeEventListener('pointermove', mueve);
      window.removeEventListener('pointerup', suelta);
      window.removeEventListener('pointercancel', suelta);
      window.removeEventListener('contextmenu', menu);
      window.removeEventListener('resize', pintar);
    };
  }, []);
}
