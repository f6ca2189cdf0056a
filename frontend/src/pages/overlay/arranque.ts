// The load of one capture into the page: its payload and frozen picture, the
// ready and painted reports to the native side, parking between captures,
// and a load's failure.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';
import { cancelCapture, cronoMarca, invoke, overlayBootstrap, overlayListo, overlayPintada, setIdioma } from '../../shared/ipc';
import { setTema } from '../../shared/tema';
import { paleta } from './anotaciones';
import { colocar, imagenCongelada, lienzoDe, textoError, type OverlayPayload } from './carga';
import { quieto, type Pagina } from './estado';
import { soltarPixeles } from './pixeles';
import * as historia from './historial';

export function cancelarArranque() {
  cancelCapture().catch(() => invoke('plugin:window|close').catch(() => undefined));
}

export function cargaDe({ s, pintar }: Pagina, fondo: RefObject<HTMLDivElement>, monitorId: number, conTelon: boolean) {
  // Everything one capture leaves behind, dropped: its picture too, so that
  // no later capture can show it and no decoded display-sized picture waits
  // between captures.
  function vaciar() {
    fondo.current?.replaceChildren();
    Object.assign(s, {
      payload: null,
      imagenes: null,
      lienzo: null,
      listo: false,
      formato: 'hex',
      sel: null,
      arrastre: quieto,
      pantallaEntera: false,
      ocupado: false,
      generacionEnviada: null,
      herramienta: null,
      forma: 'box',
      modo: 'brush',
      colorMarca: paleta[0],
      tamano: 4,
      historial: historia.vacio(),
      seleccionada: null,
      selPrevia: null,
      antesDeDeslizar: null,
      error: null,
      errorArranque: null,
      copiado: null,
      // A parked window's last pointer position belongs to an older capture.
      puntero: null,
    });
  }

  // Parked: the last capture's picture and marks go now, while nothing waits
  // on the page, so that the next capture starts from a page that is already
  // blank and paints its picture once instead of first clearing the old one.
  function aparcar() {
    s.carga++;
    soltarPixeles();
    vaciar();
    s.aparcada = true;
    pintar();
  }

  async function cargar(dado?: OverlayPayload) {
    const n = ++s.carga;
    const vigente = () => n === s.carga;
    cronoMarca('js-evento-' + (dado?.monitor?.id ?? monitorId));
    // With the payload in hand the picture starts loading before anything
    // else is done with it.
    const temprana = dado?.monitor
      ? imagenCongelada(dado.monitor.id, vigente, dado.sharedPixels ? dado.generation : undefined)
      : null;
    temprana?.catch(() => undefined);
    vaciar();
    s.aparcada = false;
    pintar();
    try {
      const p = dado ?? ((await overlayBootstrap(monitorId)) as OverlayPayload);
      if (!vigente()) return;
      setTema(p.settings.theme);
      setIdioma(p.settings.language);
      s.payload = p;
      s.conBarra = p.settings.captureFlow === 'toolbar';
      invoke('plugin:window|set_focus').catch(() => undefined);
      const ponerListo = () => {
        if (s.listo) return;
        s.listo = true;
        cronoMarca('js-canvas-' + p.monitor.id);
      };
      if (conTelon) {
        ponerListo();
        overlayListo(p.monitor.id, p.generation);
      }
      pintar();
      const imagenes = await (temprana ?? imagenCongelada(p.monitor.id, vigente));
      if (!imagenes || !vigente()) return;
      s.imagenes = imagenes;
      ponerListo();
      pintar();
    } catch (e) {
      if (vigente()) {
        s.errorArranque = textoError(e);
        // Behind a curtain, the failure shows in place of the capture.
        if (conTelon) s.listo = false;
        pintar();
      }
    }
  }

  return { aparcar, cargar };
}

export type Carga = ReturnType<typeof cargaDe>;

// Attach the picture, then report ready once per load; the canvas for
// colour reads is made only after that, so it never delays the window.
export function useInformarPintado({ s, pintar }: Pagina, fondo: RefObject<HTMLDivElement>, conTelon: boolean) {
  const reportado = useRef(0);
  useLayoutEffect(() => {
    const caja = fondo.current;
    const imagenes = s.imagenes;
    if (!caja || !s.listo || !s.payload || !imagenes) return;
    if (imagenes[0]?.parentElement !== caja) colocar(caja, imagenes);
    if (reportado.current === s.carga) return;
    reportado.current = s.carga;
    const n = s.carga;
    const { id } = s.payload.monitor;
    const generacion = s.payload.generation;
    let hecho = false;
    const informar = () => {
      if (hecho || n !== s.carga) return;
      hecho = true;
      cronoMarca('js-pintado-' + id);
      if (conTelon) overlayPintada(id, generacion);
      else overlayListo(id, generacion);
      window.setTimeout(() => {
        if (n !== s.carga || s.lienzo) return;
        try {
          s.lienzo = lienzoDe(imagenes);
          cronoMarca('js-lienzo-' + id);
        } catch (e) {
          console.warn('no se ha podido copiar el congelado a un lienzo', e);
        }
        pintar();
      }, 0);
    };
    // A task queued from the frame callback runs once that frame is painted
    // and sent to the window, so the window never shows the page before
    // the picture is in it.
    requestAnimationFrame(() => setTimeout(informar, 0));
    setTimeout(informar, 30);
  });
}

export function useErrorArranque({ s }: Pagina, conTelon: boolean) {
  // A failure of a load that has its capture is shown: behind a curtain, once
  // it is painted the curtain is lifted.
  useEffect(() => {
    const p = s.payload;
    if (!conTelon || !s.errorArranque || !p) return;
    const n = s.carga;
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (n === s.carga) overlayPintada(p.monitor.id, p.generation);
      }, 0),
    );
  }, [s.errorArranque]);

  // The load error of a capture cancels it after 8 s; a page that has no
  // capture (made ahead of the first one) has none to cancel.
  useEffect(() => {
    if (!s.errorArranque || !s.payload) return;
    const id = window.setTimeout(cancelarArranque, 8000);
    return () => window.clearTimeout(id);
  }, [s.errorArranque]);
}
