// The capture overlay of one display: the frozen picture, the selection and
// its gestures, the keyboard, the magnifier, the prompts and banners, and the
// actions that hand the region to the native side.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  cancelCapture,
  captureAllScreens,
  captureStill,
  recordingPrepare,
  scrollBegin,
  copyCursorColor,
  cronoMarca,
  invoke,
  listen,
  overlayBootstrap,
  overlayListo,
  overlayPintada,
  setCaptureFlow,
  setIdioma,
  useT,
} from '../../shared/ipc';
import { setTema } from '../../shared/tema';
import { overlayMode, overlayParked, overlayShow, overlayTakeScreen, type Anotacion } from '../../shared/types';
import { acotarTamano, ajustesDe, esForma, paleta, remapear, tamanoInicial, type Forma, type Herramienta, type ModoMosaico } from './anotaciones';
import { Barra } from './Barra';
import { Capa } from './Capa';
import { paraExportar } from './exportar';
import * as historia from './historial';
import { Opciones } from './Opciones';
import { colocar, imagenCongelada, lienzoDe, tamanoDe, textoError, type OverlayPayload } from './carga';
import {
  aGlobal,
  aPagina,
  acotar,
  asas,
  colorHex,
  contieneConBordes,
  crecer,
  entre,
  esFlecha,
  esSeleccion,
  mover,
  pasoTeclado,
  pixelBajo,
  recortar,
  redimensionar,
  regionAnterior,
  ventanaEn,
  ventanasLocales,
  vistaEntera,
  type Asa,
  type Caja,
  type FormatoColor,
  type Vista,
} from './geometria';
import { Lupa } from './Lupa';
import { colocarOpciones, limites } from './barra';

export const colorFormatEvent = 'dornavel://color-format';

type Arrastre =
  | { tipo: 'idle' }
  | { tipo: 'drawing'; ox: number; oy: number; candidato: Caja | null }
  | { tipo: 'moving'; grabX: number; grabY: number; base: Caja }
  | { tipo: 'resizing'; asa: Asa; base: Caja };

const quieto: Arrastre = { tipo: 'idle' };

class Estado {
  payload: OverlayPayload | null = null;
  imagenes: HTMLImageElement[] | null = null;
  lienzo: HTMLCanvasElement | null = null;
  listo = false;
  sel: Caja | null = null;
  arrastre: Arrastre = quieto;
  puntero: { x: number; y: number } | null = null;
  color = '#000000';
  formato: FormatoColor = 'hex';
  copiado: string | null = null;
  pantallaEntera = false;
  conBarra = true;
  coleccion = { active: false, count: 0 };
  ocupado = false;
  error: string | null = null;
  errorArranque: string | null = null;
  herramienta: Herramienta | null = null;
  forma: Forma = 'box';
  modo: ModoMosaico = 'brush';
  colorMarca: string = paleta[0];
  tamano = 4;
  historial: historia.Historial = historia.vacio();
  seleccionada: number | null = null;
  // The last valid selection, from which the annotations are remapped.
  selPrevia: Caja | null = null;
  // The history before a size slide that is changing the selected shape.
  antesDeDeslizar: historia.Historial | null = null;
  carga = 0;
  // Out of sight between captures, holding nothing of the last one.
  aparcada = false;
}

const emitir = (event: string, payload: unknown) =>
  invoke<null>('plugin:event|emit', { event, payload }).catch(() => undefined);

const cursores: Record<Asa, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
};

function editable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

function vistaActual(): Vista {
  return { width: window.innerWidth, height: window.innerHeight };
}

const estilo = (r: Caja) => ({ left: r.x + 'px', top: r.y + 'px', width: r.width + 'px', height: r.height + 'px' });

// `conTelon`: the window hides the page behind a curtain (the frozen picture
// under the veil) until the page reports its picture painted, so the page
// reports ready, and takes input, as soon as it has its capture.
export function Overlay({ monitorId, conTelon = false }: { monitorId: number; conTelon?: boolean }) {
  const t = useT();
  const s = useRef(new Estado()).current;
  const [, setTick] = useState(0);
  const pintar = () => {
    seguirSeleccion();
    setTick((n) => n + 1);
  };

  // When the selection changes from one valid rectangle to another, every
  // list of the history follows it so that each mark keeps its place.
  function seguirSeleccion() {
    if (!esSeleccion(s.sel)) return;
    const o = s.selPrevia;
    const n = s.sel;
    if (o && (o.x !== n.x || o.y !== n.y || o.width !== n.width || o.height !== n.height))
      s.historial = historia.transformar(s.historial, (l) => remapear(l, o, n));
    s.selPrevia = { ...n };
  }
  const fondo = useRef<HTMLDivElement>(null);
  const reportado = useRef(0);
  const temporizadorCopiado = useRef<number | undefined>(undefined);

  const v = vistaActual();
  const escala = escalaImagen(v.width);
  const monitor = s.payload?.monitor;
  const locales = s.payload && monitor ? ventanasLocales(s.payload.windows ?? [], monitor, v) : [];
  const anterior = s.payload && monitor ? regionAnterior(s.payload.lastRegion, monitor) : null;
  const instantaneo = !s.conBarra && !s.coleccion.active;

  // The picture's pixels per page pixel: its loaded size, else the display's scale.
  function escalaImagen(ancho: number): number {
    if (s.imagenes) return tamanoDe(s.imagenes).width / Math.max(1, ancho);
    return s.payload?.monitor?.scale || 1;
  }

  // ------------------------------------------------------------ load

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
    const temprana = dado?.monitor ? imagenCongelada(dado.monitor.id, vigente) : null;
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

  // Attach the picture, then report ready once per load; the canvas for
  // colour reads is made only after that, so it never delays the window.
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

  // ------------------------------------------------------------ actions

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
    return paraExportar(s.historial.annotations, r, escalaImagen(window.innerWidth));
  };

  function accionRegion(action: 'copy' | 'save_as' | 'pin' | 'text', r: Caja | null = s.sel) {
    const m = s.payload?.monitor;
    if (!r || !m) return;
    ejecutar(async () => captureStill(aGlobal(r, m), action, anotacionesParaExportar(r)));
  }

  // ------------------------------------------------------------ annotations

  function elegirHerramienta(h: Herramienta) {
    s.herramienta = s.herramienta === h ? null : h;
    s.tamano = tamanoInicial(h);
    pintar();
  }
  function deshacer() {
    if (s.ocupado || !historia.puedeDeshacer(s.historial)) return;
    s.antesDeDeslizar = null;
    s.historial = historia.deshacer(s.historial);
    s.seleccionada = null;
    pintar();
  }
  function rehacer() {
    if (s.ocupado || !historia.puedeRehacer(s.historial)) return;
    s.antesDeDeslizar = null;
    s.historial = historia.rehacer(s.historial);
    s.seleccionada = null;
    pintar();
  }
  // The selected shape, while the shape tool is active: the options change it too.
  const formaElegida = () => {
    const i = s.seleccionada;
    const m = i === null ? undefined : s.historial.annotations[i];
    return s.herramienta === 'shape' && i !== null && m && esForma(m.kind) ? i : null;
  };
  function cambiarColor(c: string) {
    s.colorMarca = c;
    const i = formaElegida();
    if (i !== null) s.historial = historia.actualizarUno(s.historial, i, { ...s.historial.annotations[i], color: c });
    pintar();
  }
  // A size from the panel; while the slider is being dragged (`deslizando`)
  // the selected shape follows it, and its release makes one history step.
  function cambiarTamano(n: number, deslizando = false) {
    if (!s.herramienta) return;
    s.tamano = acotarTamano(s.herramienta, n);
    const i = formaElegida();
    if (i !== null) {
      const base = s.antesDeDeslizar ?? s.historial;
      const m = { ...base.annotations[i], size: s.tamano };
      if (deslizando) {
        s.antesDeDeslizar = base;
        s.historial = { ...base, annotations: base.annotations.map((a, k) => (k === i ? m : a)) };
      } else {
        s.antesDeDeslizar = null;
        s.historial = historia.actualizarUno(base, i, m);
      }
    } else s.antesDeDeslizar = null;
    pintar();
  }
  function seleccionarMarca(i: number | null) {
    s.seleccionada = i;
    const m = i === null ? undefined : s.historial.annotations[i];
    if (m) {
      const a = ajustesDe(m);
      s.colorMarca = a.color;
      if (s.herramienta) s.tamano = acotarTamano(s.herramienta, a.size);
    }
    pintar();
  }
  const cambiarHistorial = (f: (h: historia.Historial) => historia.Historial) => {
    s.antesDeDeslizar = null;
    s.historial = f(s.historial);
    pintar();
  };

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

  // ------------------------------------------------------------ pointer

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

  // ------------------------------------------------------------ keyboard

  function tecla(e: KeyboardEvent) {
    if (editable(e.target)) return;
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

  function cancelarArranque() {
    cancelCapture().catch(() => invoke('plugin:window|close').catch(() => undefined));
  }

  const teclaRef = useRef(tecla);
  teclaRef.current = tecla;

  // ------------------------------------------------------------ events

  useEffect(() => {
    const dejar = [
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

  // ------------------------------------------------------------ painting

  const avisoArranque = s.errorArranque ? (
    <div class="aviso-arranque" role="alert">
      <strong>{t('No se ha podido preparar la captura')}</strong>
      <span class="aviso-texto">{t(s.errorArranque)}</span>
      <button type="button" onClick={cancelarArranque}>
        {t('Cerrar (Esc)')}
      </button>
    </div>
  ) : null;

  // Parked, the page is only its background: nothing moves while no one sees it.
  // Behind a curtain it is laid out as it is once ready, before its picture
  // is in, so that a new capture changes next to nothing of it.
  if (!s.listo && conTelon) {
    return (
      <div class="overlay" style={{ cursor: 'crosshair' }}>
        <div class="fondo" ref={fondo} />
        <div class="velo" />
        {avisoArranque && <div class="capa-aviso">{avisoArranque}</div>}
      </div>
    );
  }
  if (!s.listo) {
    return (
      <div class={'overlay preparando' + (s.aparcada ? ' aparcada' : '')}>
        {avisoArranque ?? (
          <div class="preparando-caja">
            <span class="girador" aria-hidden="true" />
            <span>{t('Preparando la captura… · Esc para salir')}</span>
          </div>
        )}
      </div>
    );
  }

  const p = s.payload!;
  const sel = s.sel;
  const valida = esSeleccion(sel) ? sel : null;
  const quietoAhora = s.arrastre.tipo === 'idle';
  const hover = !sel && quietoAhora && !s.pantallaEntera && s.puntero ? ventanaEn(locales, s.puntero.x, s.puntero.y) : null;
  const conLupa =
    p.settings.showMagnifier && !s.pantallaEntera && (!valida || s.arrastre.tipo === 'drawing') && s.puntero !== null;
  const pista = anterior && !sel && quietoAhora && !s.pantallaEntera && !hover ? anterior : null;
  const cursor = s.pantallaEntera ? 'pointer' : valida ? 'default' : 'crosshair';
  const area = p.workArea ? aPagina(p.workArea, p.monitor) : null;
  const barra = valida && quietoAhora && !instantaneo;

  return (
    <div class="overlay" style={{ cursor }} onPointerDown={presionar} onWheel={rueda}>
      <div class="fondo" ref={fondo} />
      {(!sel || (sel.width <= 0 && sel.height <= 0)) && <div class="velo" />}
      {hover && (
        <div class="ventana-bajo" style={estilo(hover.rect)}>
          <span class={'ventana-titulo' + (hover.rect.y < 28 ? ' dentro' : '')}>{hover.title}</span>
        </div>
      )}
      {sel && (sel.width > 0 || sel.height > 0) && (
        <div class="seleccion" style={estilo(sel)} data-valida={valida ? 'true' : 'false'}>
          <span class={'medida' + (sel.y < 26 ? ' dentro' : '')}>
            {Math.round(sel.width * escala) + ' × ' + Math.round(sel.height * escala)}
          </span>
          {valida && (
            <Capa
              sel={valida}
              escala={escala}
              lienzo={s.lienzo}
              herramienta={s.herramienta}
              forma={s.forma}
              modo={s.modo}
              color={s.colorMarca}
              tamano={s.tamano}
              lista={s.historial.annotations}
              seleccionada={s.seleccionada}
              alAnadir={(m) => cambiarHistorial((h) => historia.anadir(h, m))}
              alActualizar={(i, m) => cambiarHistorial((h) => historia.actualizarUno(h, i, m))}
              alQuitar={(i) => cambiarHistorial((h) => historia.quitarUno(h, i))}
              alReemplazar={(l) => cambiarHistorial((h) => historia.reemplazar(h, l))}
              alSeleccionar={seleccionarMarca}
              alTamano={cambiarTamano}
            />
          )}
          {valida &&
            asas.map((a) => (
              <span key={a} class={'asa asa-' + a} data-asa={a} style={{ cursor: cursores[a] }} onPointerDown={(e) => presionarAsa(a, e)} />
            ))}
        </div>
      )}
      {conLupa && s.lienzo && s.puntero && (
        <Lupa lienzo={s.lienzo} x={s.puntero.x} y={s.puntero.y} escala={escala} vista={v} color={s.color} formato={s.formato} />
      )}
      {barra && s.herramienta && (
        <Opciones
          herramienta={s.herramienta}
          forma={s.forma}
          modo={s.modo}
          color={s.colorMarca}
          tamano={s.tamano}
          {...colocarOpciones(valida, v, limites(area, v))}
          alForma={(f) => {
            s.forma = f;
            s.seleccionada = null;
            pintar();
          }}
          alModo={(m) => {
            s.modo = m;
            pintar();
          }}
          alColor={cambiarColor}
          alTamano={cambiarTamano}
        />
      )}
      {barra && (
        <Barra
          herramientas={{
            activa: s.herramienta,
            alElegir: elegirHerramienta,
            puedeDeshacer: historia.puedeDeshacer(s.historial),
            puedeRehacer: historia.puedeRehacer(s.historial),
            alDeshacer: deshacer,
            alRehacer: rehacer,
          }}
          sel={valida}
          vista={v}
          limites={limites(area, v)}
          ocupado={s.ocupado}
          acciones={{
            cancelar,
            guardar: () => accionRegion('save_as'),
            fijar: () => accionRegion('pin'),
            copiar: () => accionRegion('copy'),
            texto: () => accionRegion('text'),
            desplazamiento: () => {
              const m = s.payload?.monitor;
              if (m) ejecutar(() => scrollBegin(aGlobal(valida, m)));
            },
            grabar: () => {
              const m = s.payload?.monitor;
              if (m) ejecutar(() => recordingPrepare(aGlobal(valida, m)));
            },
          }}
        />
      )}
      {s.copiado && !s.error && (
        <div class="banda banda-copiado" role="status">
          <span class="muestra" style={{ background: s.copiado }} />
          <span class="copiado-texto">{s.copiado.toUpperCase()}</span>
          <span>{t('copiado')}</span>
        </div>
      )}
      {s.error && (
        <div class="banda banda-error" role="alert">
          {t(s.error)}
        </div>
      )}
      {pista && (
        <div class="pista-anterior" style={estilo(pista)}>
          <span class="pista-etiqueta">
            <kbd>R</kbd> la de antes
          </span>
        </div>
      )}
      {s.pantallaEntera && !sel && (
        <>
          <div class="marco-pantalla" />
          <div class="aviso-pantalla">
            {p.screenCount > 1 ? (
              <>
                <div class="numero-pantalla">{p.screenNumber}</div>
                <div class="linea-aviso">
                  <kbd>{p.screenNumber}</kbd> {t('o clic para')} {t('capturarla entera')} {p.monitor.width + ' × ' + p.monitor.height}
                </div>
                <div class="linea-aviso">
                  <kbd>0</kbd> {'para llevarte las ' + p.screenCount + ' de una vez'}
                </div>
              </>
            ) : (
              <div class="linea-aviso">
                {t('Clic para')} {t('capturarla entera')} {p.monitor.width + ' × ' + p.monitor.height}
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}
