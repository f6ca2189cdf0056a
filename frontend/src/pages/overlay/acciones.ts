// What the overlay hands to the native side: the region actions with the
// selection's annotations, the AI submission, a whole display, the colour
// under the pointer, cancelling the capture, and the settled selection to
// copy ahead.
import { useEffect, type MutableRef } from 'preact/hooks';
import {
  cancelCapture,
  captureStill,
  collectionBegin,
  collectionDone,
  collectionExit,
  collectionNext,
  copyCursorColor,
  prepareCopy,
  submitAiTask,
} from '../../shared/ipc';
import { overlayMode, type Anotacion } from '../../shared/types';
import { textoError } from './carga';
import { emitir, escalaImagen, quieto, vistaActual, type Estado, type Pagina } from './estado';
import { paraExportar } from './exportar';
import { aGlobal, colorHex, esSeleccion, pixelBajo, vistaEntera, type Caja } from './geometria';

export function accionesDe({ s, pintar }: Pagina, temporizadorCopiado: MutableRef<number | undefined>) {
  function ejecutar(f: () => Promise<unknown>) {
    if (s.ocupado || !s.payload) return;
    const n = s.carga;
    s.error = null;
    s.ocupado = true;
    pintar();
    f()
      .catch((e) => {
        if (n === s.carga) s.error = textoError(e);
      })
      .finally(() => {
        if (n === s.carga) {
          s.ocupado = false;
          pintar();
        }
      });
  }

  // The annotations converted for a region action on `r`; they belong to the
  // selection, so a region picked at once carries none.
  const anotacionesParaExportar = (r: Caja): Anotacion[] => {
    if (r !== s.sel || !esSeleccion(r)) return [];
    return paraExportar(s.historial.annotations, r, escalaImagen(s, window.innerWidth));
  };

  function accionRegion(action: 'copy' | 'save_as' | 'pin' | 'text', r: Caja | null = s.sel) {
    const m = s.payload?.monitor;
    if (!r || !m) return;
    ejecutar(async () => captureStill(aGlobal(r, m), action, anotacionesParaExportar(r)));
  }

  // The selection to AI, once per capture generation: a failure forgets the
  // generation so that the user may try again; a success leaves the page busy
  // while the native side ends the capture.
  function enviarAi(capas: boolean) {
    const p = s.payload;
    const r = s.sel;
    if (s.ocupado || !p || !r || !p.monitor) return;
    const g = p.generation;
    if (s.generacionEnviada === g) return;
    s.generacionEnviada = g;
    const n = s.carga;
    s.error = null;
    s.ocupado = true;
    pintar();
    submitAiTask(aGlobal(r, p.monitor), anotacionesParaExportar(r), g, capas).catch((e) => {
      if (n !== s.carga || s.generacionEnviada !== g) return;
      s.generacionEnviada = null;
      s.error = textoError(e);
      s.ocupado = false;
      pintar();
    });
  }

  // The multi-image collection: starting one turns the annotation tool off;
  // "next" adds the selection with its marks.
  function coleccion(accion: 'begin' | 'next' | 'done' | 'exit') {
    if (accion === 'begin')
      ejecutar(async () => {
        await collectionBegin();
        s.herramienta = null;
      });
    else if (accion === 'next') {
      const m = s.payload?.monitor;
      const r = s.sel;
      if (!m || !esSeleccion(r)) return;
      ejecutar(() => collectionNext(aGlobal(r, m), anotacionesParaExportar(r)));
    } else ejecutar(accion === 'done' ? collectionDone : collectionExit);
  }

  const cancelar = () => {
    cancelCapture().catch((e) => {
      s.error = textoError(e);
      pintar();
    });
  };

  // A region picked at once (whole display, Mod+A, the last region): copied
  // in instant mode, else selected.
  function elegirRegion(r: Caja) {
    if (instantaneoAhora()) accionRegion('copy', r);
    else {
      s.sel = r;
      s.arrastre = quieto;
      pintar();
    }
  }
  const instantaneoAhora = () => !s.conBarra && !s.coleccion.active;

  function tomarPantalla() {
    const r = vistaEntera(vistaActual());
    emitir(overlayMode, { fullScreen: false, withToolbar: s.conBarra });
    if (s.conBarra || s.coleccion.active) {
      s.sel = r;
      s.arrastre = quieto;
      pintar();
    } else accionRegion('copy', r);
  }

  function muestrear(px: number, py: number) {
    const l = s.lienzo;
    const ctx = l?.getContext('2d', { willReadFrequently: true });
    if (!l || !ctx) return;
    const [ix, iy] = pixelBajo(px, py, l.width / Math.max(1, window.innerWidth), l.width, l.height);
    const d = ctx.getImageData(ix, iy, 1, 1).data;
    s.color = colorHex(d[0], d[1], d[2]);
  }

  function copiarColor() {
    copyCursorColor(s.formato)
      .then((texto) => {
        s.copiado = texto;
        window.clearTimeout(temporizadorCopiado.current);
        temporizadorCopiado.current = window.setTimeout(() => {
          s.copiado = null;
          pintar();
        }, 1600);
        pintar();
        cancelar();
      })
      .catch((e) => {
        s.error = textoError(e);
        pintar();
      });
  }

  return { ejecutar, accionRegion, enviarAi, coleccion, cancelar, elegirRegion, instantaneoAhora, tomarPantalla, muestrear, copiarColor };
}

export type Acciones = ReturnType<typeof accionesDe>;

// A settled selection (no drag in progress) without annotations is named to
// the native side, which makes its copy ahead so that Enter finds the PNG
// made. Not in instant mode (the selection is copied as it settles) nor while
// collecting (Enter adds to the collection).
export function usePrepararCopia(s: Estado) {
  const p = s.payload;
  const m = p?.monitor;
  const quieta = s.listo && s.arrastre.tipo === 'idle' && s.conBarra && !s.coleccion.active;
  const r = p && m && quieta && esSeleccion(s.sel) && s.historial.annotations.length === 0 ? aGlobal(s.sel, m) : null;
  const g = p?.generation;
  useEffect(() => {
    if (r && g !== undefined) prepareCopy(r, g);
  }, [r?.x, r?.y, r?.width, r?.height, g]);
}
