// The overlay's keys, and the wheel that sizes the active tool.
import { captureAllScreens, setCaptureFlow } from '../../shared/ipc';
import { overlayMode, overlayTakeScreen } from '../../shared/types';
import type { Acciones } from './acciones';
import { acotarTamano } from './anotaciones';
import { cancelarArranque } from './arranque';
import { colorFormatEvent, emitir, vistaActual, type Pagina } from './estado';
import { contieneConBordes, esFlecha, esSeleccion, pasoTeclado, recortar, regionAnterior, vistaEntera } from './geometria';
import type { Marcas } from './marcas';

function editable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

export function tecladoDe({ s, pintar }: Pagina, acciones: Acciones, marcas: Marcas) {
  const { accionRegion, cancelar, copiarColor, ejecutar, elegirRegion } = acciones;
  const { deshacer, rehacer } = marcas;

  function tecla(e: KeyboardEvent) {
    if (editable(e.target)) return;
    // While collecting, Enter and Space press the focused bar button.
    if (s.coleccion.active && (e.key === 'Enter' || e.key === ' ') && e.target instanceof HTMLButtonElement) return;
    if (!s.listo) {
      if (e.key === 'Escape') cancelarArranque();
      return;
    }
    const key = e.key;
    const mod = e.ctrlKey;
    const comando = e.ctrlKey || e.metaKey;
    if (key === 'Escape') {
      e.preventDefault();
      if (s.herramienta) {
        s.herramienta = null;
        pintar();
      } else cancelar();
      return;
    }
    if (key === 'Enter') {
      // Enter copies even with a toolbar button focused, never clicks it too.
      if (!s.coleccion.active) {
        e.preventDefault();
        accionRegion('copy');
      }
      return;
    }
    if (esFlecha(key)) {
      e.preventDefault();
      if (s.sel && !s.ocupado) {
        s.sel = pasoTeclado(s.sel, key, e.shiftKey, e.altKey, vistaActual());
        pintar();
      }
      return;
    }
    if (s.coleccion.active) {
      if (comando || key.length === 1) e.preventDefault();
      return;
    }
    const k = key.toLowerCase();
    if (mod) {
      if ((k === 'z' && e.shiftKey) || k === 'y') {
        e.preventDefault();
        rehacer();
      } else if (k === 'z') {
        e.preventDefault();
        deshacer();
      } else if (k === 's') {
        e.preventDefault();
        accionRegion('save_as');
      } else if (k === 'a') {
        e.preventDefault();
        elegirRegion(vistaEntera(vistaActual()));
      }
      return;
    }
    if (e.metaKey) return;
    const esX = k === 'x' || e.code === 'KeyX';
    const esC = k === 'c' || e.code === 'KeyC';
    if (esX && !e.altKey) {
      if (e.repeat) return;
      s.formato = s.formato === 'hex' ? 'rgb' : 'hex';
      emitir(colorFormatEvent, s.formato);
      pintar();
    } else if (esC && !e.altKey) copiarColor();
    else if (k === 'a') accionRegion('pin');
    else if (k === 't') accionRegion('text');
    else if (k === 'p') emitir(overlayMode, { fullScreen: !s.pantallaEntera, withToolbar: s.conBarra });
    else if (k === 'b') {
      const conBarra = !s.conBarra;
      emitir(overlayMode, { fullScreen: s.pantallaEntera, withToolbar: conBarra });
      setCaptureFlow(conBarra ? 'toolbar' : 'instant').catch(() => console.warn('no se ha podido guardar el perfil de captura'));
    } else if (k === 'r') {
      if (anteriorActual()) elegirRegion(anteriorActual()!);
    } else if (k === '0') ejecutar(() => captureAllScreens('copy'));
    else if (k.length === 1 && k >= '1' && k <= '9') emitir(overlayTakeScreen, Number(k));
  }

  // The wheel over the selection changes the active tool's size (not the
  // text tool's).
  function rueda(e: WheelEvent) {
    const h = s.herramienta;
    const r = s.sel;
    if (!h || h === 'text' || !esSeleccion(r) || !contieneConBordes(r, e.clientX, e.clientY) || e.deltaY === 0) return;
    if (e.target instanceof Element && e.target.closest('.barra, .panel-opciones')) return;
    e.preventDefault();
    s.tamano = acotarTamano(h, s.tamano + (e.deltaY < 0 ? 1 : -1));
    pintar();
  }

  const anteriorActual = () => {
    const p = s.payload;
    if (!p) return null;
    const r = regionAnterior(p.lastRegion, p.monitor);
    return r ? recortar(r, vistaActual()) : null;
  };

  return { tecla, rueda };
}
