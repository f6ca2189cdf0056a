// The editor window: the captured image with simple marks, a crop, the
// output size, a frame, the format and the destination, exported through
// export_media to a file, the clipboard or both.
import { render } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './editor.css';
import { bridge } from '../shared/bridge';
import { formatBytes } from '../shared/format';
import {
  discardSession,
  exportMedia,
  getSettings,
  invoke,
  listen,
  pickDirectory,
  pickSaveFile,
  revealInExplorer,
  sessionInfo,
  setIdioma,
  t as traducir,
  useT,
} from '../shared/ipc';
import { exportProgress, type Anotacion, type Rect, type Settings } from '../shared/types';
import {
  ajusteVista,
  ajustarAlLimite,
  anotacionDeArrastre,
  anotacionDeClic,
  cambiarLado,
  direccionImagen,
  estimacion,
  fondos,
  herramientas,
  MARGEN_MAX,
  paleta,
  pasoEscape,
  peticion,
  porcentaje,
  puntoEnImagen,
  recorteDeArrastre,
  tamanoBase,
  type Fondo,
  type Herramienta,
  type Panel,
  type Punto,
  type Recorte,
  type Tamano,
} from './editor/logica';

export const closeRequested = 'quilmark://close-requested';

interface Sesion {
  id: string;
  region: Rect;
  imagePath: string;
}
interface Progreso {
  stage: string;
  done: number;
  total: number;
}
interface Resultado {
  path: string;
  bytes: number;
  copied: boolean;
  copyError: string | null;
  elapsedMs: number;
}

const idSesion = new URLSearchParams(location.search).get('session') ?? '';
const setTitle = (title: string) => invoke('plugin:window|set_title', { title }).catch(() => undefined);
const destruir = () => invoke('plugin:window|destroy', {}).catch(() => undefined);

// The export in progress, if any: closing waits for it, so a file whose
// export has started is written before its session is discarded.
let exportEnCurso: Promise<unknown> = Promise.resolve();

// Discards the session (when one was loaded) and destroys the window, also
// when discarding fails. Runs once, after the running export ends.
let cerrando = false;
function cerrarEditor(cargada: boolean) {
  if (cerrando) return;
  cerrando = true;
  void exportEnCurso
    .then(() => (cargada ? discardSession(idSesion) : undefined))
    .catch(() => undefined)
    .then(destruir);
}

type Lado = 'width' | 'height';

function Editor() {
  const t = useT();
  const [estado, setEstado] = useState<'cargando' | 'error' | 'listo'>(idSesion ? 'cargando' : 'error');
  const [errorCarga, setErrorCarga] = useState(idSesion ? '' : 'Falta el identificador de sesión');
  const [sesion, setSesion] = useState<Sesion | null>(null);
  const cargada = useRef(false);

  const [anotaciones, setAnotaciones] = useState<Anotacion[]>([]);
  const [herramienta, setHerramienta] = useState<Herramienta | null>(null);
  const [color, setColor] = useState(paleta[0]);
  const [texto, setTexto] = useState('');
  const [modoRecorte, setModoRecorte] = useState(false);
  const [recorte, setRecorte] = useState<Recorte | null>(null);
  const [arrastre, setArrastre] = useState<{ a: Punto; b: Punto } | null>(null);

  const [panel, setPanel] = useState<Panel>({
    formato: 'png',
    calidad: 80,
    tamano: { width: 1, height: 1 },
    margen: 0,
    fondo: 'blanco',
    sombra: true,
    carpeta: '',
  });
  const [bloqueo, setBloqueo] = useState(true);
  // A size being typed: committed on Enter, on leaving the field, and before
  // an export; until then the other side and the request keep the size in force.
  const [borrador, setBorrador] = useState<{ lado: Lado; texto: string } | null>(null);
  const borradorRef = useRef(borrador);
  const panelRef = useRef(panel);
  panelRef.current = panel;
  const [progreso, setProgreso] = useState<Progreso | null>(null);
  const [resultado, setResultado] = useState<Resultado | null>(null);
  const [errorExport, setErrorExport] = useState('');
  const exportando = useRef(false);

  // Start: the session and the settings together.
  useEffect(() => {
    if (!idSesion) return;
    Promise.all([sessionInfo(idSesion), getSettings()])
      .then(([info, ajustes]) => {
        const s = info as Sesion;
        const a = ajustes as Settings;
        if (a.language) setIdioma(a.language);
        cargada.current = true;
        setSesion(s);
        setPanel((p) => ({ ...p, carpeta: a.saveDirectory ?? '', tamano: ajustarAlLimite({ width: s.region.width, height: s.region.height }, p.margen) }));
        setEstado('listo');
        void setTitle(`Quilmark · ${traducir('Editor')} · ${s.region.width} × ${s.region.height}`);
      })
      .catch((e) => {
        setErrorCarga(String(e));
        setEstado('error');
      });
  }, []);

  // The window's close request comes to the page.
  useEffect(() => listen(closeRequested, () => cerrarEditor(cargada.current)), []);

  // Progress of this editor's own export only.
  useEffect(
    () =>
      listen(exportProgress, (payload) => {
        if (!exportando.current) return;
        const p = payload as Progreso;
        if (p && p.stage !== 'done') setProgreso(p);
      }),
    [],
  );

  const region: Tamano = sesion ? { width: sesion.region.width, height: sesion.region.height } : { width: 1, height: 1 };
  const base = tamanoBase(region, recorte);

  // A new base resets the output size, before the browser paints, so the
  // fields never show the old size beside the new crop.
  const claveBase = `${base.width}x${base.height}`;
  const primeraBase = useRef(true);
  useLayoutEffect(() => {
    if (primeraBase.current) {
      primeraBase.current = false;
      return;
    }
    setPanel((p) => ({ ...p, tamano: ajustarAlLimite(base, p.margen) }));
  }, [claveBase]);

  const fijarBorrador = (b: { lado: Lado; texto: string } | null) => {
    borradorRef.current = b;
    setBorrador(b);
  };
  // Commits the size being typed; an empty or unreadable entry goes back to
  // the size in force. Returns the panel as it now stands.
  const confirmarTamano = (): Panel => {
    const b = borradorRef.current;
    if (!b) return panelRef.current;
    fijarBorrador(null);
    const v = b.texto.trim() === '' ? NaN : Number(b.texto);
    if (!Number.isFinite(v)) return panelRef.current;
    const p = panelRef.current;
    const nuevo = { ...p, tamano: cambiarLado(b.lado, v, p.tamano, base, bloqueo, p.margen) };
    panelRef.current = nuevo;
    setPanel(nuevo);
    return nuevo;
  };

  const exportar = useCallback(
    async (destino: { archivo?: string | null; portapapeles?: boolean }) => {
      if (exportando.current || !sesion || cerrando) return;
      const datos = confirmarTamano();
      exportando.current = true;
      setResultado(null);
      setErrorExport('');
      setProgreso({ stage: 'reading', done: 0, total: 1 });
      const envio = exportMedia(peticion(sesion.id, datos, anotaciones, recorte, destino));
      exportEnCurso = envio.catch(() => undefined);
      try {
        setResultado((await envio) as Resultado);
      } catch (e) {
        setErrorExport(String(e));
      } finally {
        setProgreso(null);
        exportando.current = false;
      }
    },
    [sesion, anotaciones, recorte, base.width, base.height, bloqueo],
  );

  const guardarComo = useCallback(async () => {
    if (exportando.current) return;
    const { formato, carpeta } = confirmarTamano();
    let ruta: string | null = null;
    try {
      ruta = await pickSaveFile(formato, carpeta.trim() === '' ? null : carpeta);
    } catch (e) {
      setErrorExport(String(e));
      return;
    }
    if (ruta) await exportar({ archivo: ruta });
  }, [exportar, base.width, base.height, bloqueo]);

  const alternarHerramienta = (h: Herramienta) => {
    setModoRecorte(false);
    setHerramienta((actual) => (actual === h ? null : h));
  };
  const alternarRecorte = () => {
    setHerramienta(null);
    setModoRecorte((m) => !m);
  };
  const deshacer = () => setAnotaciones((l) => l.slice(0, -1));

  // Keyboard.
  const refs = useRef({ modoRecorte, herramienta, exportar, guardarComo });
  refs.current = { modoRecorte, herramienta, exportar, guardarComo };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const r = refs.current;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && k === 's') {
        e.preventDefault();
        if (e.shiftKey) void r.guardarComo();
        else void r.exportar({});
        return;
      }
      if (e.key === 'Escape') {
        const paso = pasoEscape(r.modoRecorte, r.herramienta);
        if (paso === 'salir-recorte') setModoRecorte(false);
        else if (paso === 'soltar-herramienta') setHerramienta(null);
        else cerrarEditor(cargada.current);
        return;
      }
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
      if (mod && k === 'z') {
        e.preventDefault();
        deshacer();
        return;
      }
      if (!mod && !e.altKey) {
        const h = herramientas.find((x) => x.clave === e.key);
        if (h) {
          alternarHerramienta(h.tipo);
          return;
        }
        if (k === 'c') alternarRecorte();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Preview size.
  const zona = useRef<HTMLDivElement>(null);
  const [area, setArea] = useState<Tamano>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = zona.current;
    if (!el) return;
    const medir = () => setArea({ width: el.clientWidth, height: el.clientHeight });
    medir();
    const ro = new ResizeObserver(medir);
    ro.observe(el);
    return () => ro.disconnect();
  }, [estado]);
  const vista = ajusteVista(area, region);

  // Pointer on the image.
  const capa = useRef<SVGSVGElement>(null);
  const punto = (e: PointerEvent): Punto => {
    const r = capa.current?.getBoundingClientRect();
    return r ? puntoEnImagen({ x: e.clientX, y: e.clientY }, r) : { x: 0, y: 0 };
  };
  const activo = modoRecorte || herramienta !== null;
  // The drag in progress lives in a ref too, so that a release and a leave
  // that follow each other end it only once.
  const arrastreRef = useRef<{ a: Punto; b: Punto } | null>(null);
  const fijarArrastre = (d: { a: Punto; b: Punto } | null) => {
    arrastreRef.current = d;
    setArrastre(d);
  };
  const alPulsar = (e: PointerEvent) => {
    if (!activo) return;
    const p = punto(e);
    if (!modoRecorte && herramienta && (herramienta === 'text' || herramienta === 'step')) {
      const a = anotacionDeClic(herramienta, p, color, texto, anotaciones);
      if (a) setAnotaciones((l) => [...l, a]);
      return;
    }
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      /* a pointer the browser does not track */
    }
    fijarArrastre({ a: p, b: p });
  };
  const alMover = (e: PointerEvent) => {
    const d = arrastreRef.current;
    if (!d) return;
    fijarArrastre({ a: d.a, b: punto(e) });
  };
  const alSoltar = (e: PointerEvent) => {
    const d = arrastreRef.current;
    if (!d) return;
    const b = punto(e);
    fijarArrastre(null);
    if (modoRecorte) {
      setRecorte(recorteDeArrastre(d.a, b));
      return;
    }
    if (herramienta) {
      const a = anotacionDeArrastre(herramienta, d.a, b, color);
      if (a) setAnotaciones((l) => [...l, a]);
    }
  };

  if (estado === 'cargando') return <div class="editor-aviso">{t('Preparando la sesión…')}</div>;
  if (estado === 'error' || !sesion) return <div class="editor-aviso editor-error" role="alert">{t(errorCarga)}</div>;

  const imagen = direccionImagen(sesion.imagePath);
  const ocupado = progreso !== null;
  const enCurso = herramienta && !modoRecorte && arrastre ? anotacionDeArrastre(herramienta, arrastre.a, arrastre.b, color) : null;
  const recorteVisible = modoRecorte && arrastre ? { x1: Math.min(arrastre.a.x, arrastre.b.x), y1: Math.min(arrastre.a.y, arrastre.b.y), x2: Math.max(arrastre.a.x, arrastre.b.x), y2: Math.max(arrastre.a.y, arrastre.b.y) } : recorte;
  const final = panel.tamano;
  const bytesEstimados = estimacion(panel.formato, final, panel.margen, panel.calidad);

  return (
    <div class="editor" data-exportando={ocupado ? 'true' : 'false'}>
      <div class="editor-barra">
        {herramientas.map((h) => (
          <button
            type="button"
            key={h.tipo}
            class={`editor-boton${herramienta === h.tipo ? ' activo' : ''}`}
            data-herramienta={h.tipo}
            aria-pressed={herramienta === h.tipo}
            title={`${t(h.titulo)} · ${h.clave}`}
            onClick={() => alternarHerramienta(h.tipo)}
          >
            {h.clave}
            <span class="editor-etiqueta">{t(h.titulo)}</span>
          </button>
        ))}
        {herramienta !== 'blur' && (
          <div class="editor-paleta">
            {paleta.map((c) => (
              <button
                type="button"
                key={c}
                class={`editor-color${c === color ? ' actual' : ''}`}
                style={{ background: c }}
                aria-label={c}
                aria-pressed={c === color}
                onClick={() => setColor(c)}
              />
            ))}
          </div>
        )}
        {herramienta === 'text' && (
          <input
            class="editor-texto"
            value={texto}
            placeholder={t('Escribe y pulsa en la imagen')}
            onInput={(e) => setTexto((e.target as HTMLInputElement).value)}
          />
        )}
        <span class="editor-hueco" />
        <button
          type="button"
          class={`editor-boton${modoRecorte || recorte ? ' activo' : ''}`}
          data-accion="recortar"
          title={t('Recortar la imagen (C)')}
          onClick={alternarRecorte}
        >
          {recorte ? `${base.width} × ${base.height}` : t('Recortar')}
        </button>
        {recorte && (
          <button
            type="button"
            class="editor-boton"
            data-accion="quitar-recorte"
            title={t('Quitar el recorte')}
            onClick={() => {
              setRecorte(null);
              setModoRecorte(false);
            }}
          >
            ×
          </button>
        )}
        <button type="button" class="editor-boton" data-accion="deshacer" disabled={anotaciones.length === 0} onClick={deshacer}>
          {t('Deshacer la última (Ctrl+Z)')}
        </button>
        <button type="button" class="editor-boton" data-accion="quitar-todas" disabled={anotaciones.length === 0} onClick={() => setAnotaciones([])}>
          {t('Quitar todas')}
        </button>
      </div>

      <div class="editor-cuerpo">
        <div class="editor-zona" ref={zona}>
          <div class="editor-lienzo" style={{ width: `${vista.width}px`, height: `${vista.height}px` }}>
            {imagen ? <img class="editor-imagen" src={imagen} alt="" draggable={false} /> : <div class="editor-sin-vista">{t('Sin vista previa')}</div>}
            <svg
              ref={capa}
              class={`editor-capa${activo ? ' activa' : ''}${modoRecorte && !recorte ? ' tinte' : ''}`}
              viewBox="0 0 1000 1000"
              preserveAspectRatio="none"
              data-capa="anotaciones"
              onPointerDown={alPulsar as never}
              onPointerMove={alMover as never}
              onPointerUp={alSoltar as never}
              onPointerLeave={alSoltar as never}
            >
              {[...anotaciones, ...(enCurso ? [enCurso] : [])].map((a, i) => (
                <Marca key={i} a={a} aspecto={vista.width / vista.height} />
              ))}
            </svg>
            {recorteVisible && (
              <svg class="editor-recorte" viewBox="0 0 1000 1000" preserveAspectRatio="none" aria-label={t('Lo que se va a exportar')}>
                <path
                  fill="rgba(0,0,0,0.55)"
                  fill-rule="evenodd"
                  d={`M0 0H1000V1000H0Z M${recorteVisible.x1 * 1000} ${recorteVisible.y1 * 1000}H${recorteVisible.x2 * 1000}V${recorteVisible.y2 * 1000}H${recorteVisible.x1 * 1000}Z`}
                />
                <rect
                  x={recorteVisible.x1 * 1000}
                  y={recorteVisible.y1 * 1000}
                  width={(recorteVisible.x2 - recorteVisible.x1) * 1000}
                  height={(recorteVisible.y2 - recorteVisible.y1) * 1000}
                  fill="none"
                  stroke="#0a9bff"
                  stroke-width="2"
                  vector-effect="non-scaling-stroke"
                />
              </svg>
            )}
          </div>
        </div>

        <aside class="editor-panel">
          <h2>{t('Tamaño')}</h2>
          <div class="editor-fila">
            <label>
              {t('Ancho')}
              <input
                type="number"
                data-campo="ancho"
                min={1}
                max={99999}
                value={borrador?.lado === 'width' ? borrador.texto : final.width}
                onInput={(e) => fijarBorrador({ lado: 'width', texto: (e.target as HTMLInputElement).value })}
                onKeyDown={(e) => e.key === 'Enter' && confirmarTamano()}
                onBlur={() => confirmarTamano()}
              />
              <span class="editor-sufijo">px</span>
            </label>
            <label>
              {t('Alto')}
              <input
                type="number"
                data-campo="alto"
                min={1}
                max={99999}
                value={borrador?.lado === 'height' ? borrador.texto : final.height}
                onInput={(e) => fijarBorrador({ lado: 'height', texto: (e.target as HTMLInputElement).value })}
                onKeyDown={(e) => e.key === 'Enter' && confirmarTamano()}
                onBlur={() => confirmarTamano()}
              />
              <span class="editor-sufijo">px</span>
            </label>
            <button type="button" class={`editor-boton${bloqueo ? ' activo' : ''}`} data-accion="proporcion" aria-pressed={bloqueo} onClick={() => setBloqueo((b) => !b)}>
              {bloqueo ? t('Proporción bloqueada') : t('Proporción libre')}
            </button>
          </div>
          <div class="editor-fila">
            {[100, 75, 50].map((p) => (
              <button type="button" key={p} class="editor-boton" data-porcentaje={p} onClick={() => setPanel((x) => ({ ...x, tamano: ajustarAlLimite(porcentaje(base, p), x.margen) }))}>
                {p} %
              </button>
            ))}
          </div>

          <h2>{t('Aire alrededor')}</h2>
          <div class="editor-fila">
            <input
              type="range"
              data-campo="margen"
              min={0}
              max={MARGEN_MAX}
              value={panel.margen}
              onInput={(e) => {
                const m = Number((e.target as HTMLInputElement).value);
                setPanel((p) => ({ ...p, margen: m, tamano: ajustarAlLimite(p.tamano, m) }));
              }}
            />
            <span class="editor-pista">{panel.margen === 0 ? t('sin marco') : `${panel.margen} px`}</span>
          </div>
          {panel.margen > 0 && (
            <>
              <div class="editor-fila">
                {fondos.map((f) => (
                  <button
                    type="button"
                    key={f.nombre}
                    class={`editor-muestra${panel.fondo === f.nombre ? ' actual' : ''}`}
                    data-fondo={f.nombre}
                    title={t(f.etiqueta)}
                    aria-pressed={panel.fondo === f.nombre}
                    style={{ background: f.muestra }}
                    onClick={() => setPanel((p) => ({ ...p, fondo: f.nombre as Fondo }))}
                  />
                ))}
              </div>
              <label class="editor-fila">
                <input type="checkbox" role="switch" checked={panel.sombra} onChange={() => setPanel((p) => ({ ...p, sombra: !p.sombra }))} />
                {t('Sombra')}
              </label>
            </>
          )}

          <h2>{t('Formato')}</h2>
          <div class="editor-fila">
            <button type="button" class={`editor-boton${panel.formato === 'png' ? ' activo' : ''}`} data-formato="png" title={t('la captura, sin perder nada')} onClick={() => setPanel((p) => ({ ...p, formato: 'png' }))}>
              PNG
            </button>
            <button type="button" class={`editor-boton${panel.formato === 'jpg' ? ' activo' : ''}`} data-formato="jpg" title={t('la captura, mucho más ligera')} onClick={() => setPanel((p) => ({ ...p, formato: 'jpg' }))}>
              JPG
            </button>
          </div>
          {panel.formato === 'jpg' && (
            <div class="editor-fila">
              {t('Calidad')}
              <input type="range" data-campo="calidad" min={10} max={100} value={panel.calidad} onInput={(e) => setPanel((p) => ({ ...p, calidad: Number((e.target as HTMLInputElement).value) }))} />
              <span class="editor-pista">{panel.calidad}%</span>
            </div>
          )}
          <div class="editor-estimacion">≈ {formatBytes(Math.round(bytesEstimados))}</div>

          <button
            type="button"
            class="editor-carpeta"
            data-accion="carpeta"
            onClick={() =>
              pickDirectory()
                .then((d) => d && setPanel((p) => ({ ...p, carpeta: d })))
                .catch(() => undefined)
            }
          >
            {panel.carpeta || t('Elegir carpeta…')}
          </button>

          {progreso && (
            <div class="editor-progreso" role="progressbar" aria-valuenow={Math.round((progreso.done / Math.max(1, progreso.total)) * 100)}>
              <div style={{ width: `${Math.round((progreso.done / Math.max(1, progreso.total)) * 100)}%` }} />
            </div>
          )}

          <div class="editor-acciones">
            <button type="button" class="editor-principal" data-accion="guardar" disabled={ocupado} title={t('Exportar a la carpeta elegida (Ctrl+S)')} onClick={() => void exportar({})}>
              {t('Guardar')}
            </button>
            <button type="button" class="editor-boton" data-accion="guardar-como" disabled={ocupado} title={t('Elegir dónde guardar (Ctrl+Mayús+S)')} onClick={() => void guardarComo()}>
              {t('Elegir dónde guardar')}
            </button>
            <button type="button" class="editor-boton" data-accion="copiar" disabled={ocupado} title={t('Exportar y copiar al portapapeles')} onClick={() => void exportar({ portapapeles: true })}>
              {t('Copiar')}
            </button>
          </div>

          {resultado && (
            <div class="editor-resultado" data-resultado="ok">
              {resultado.copied && <div>{panel.formato === 'png' ? t('Copiado: ya se puede pegar') : t('Copiado: el archivo y su ruta')}</div>}
              {resultado.copyError && (
                <div>
                  {t('No se ha podido copiar')}: {t(resultado.copyError)}
                </div>
              )}
              <div>
                {formatBytes(resultado.bytes)} ·{' '}
                <button type="button" class="editor-enlace" onClick={() => revealInExplorer(resultado.path).catch(() => undefined)}>
                  {t('abrir carpeta')}
                </button>
              </div>
            </div>
          )}
          {errorExport && (
            <div class="editor-error" role="alert">
              {t(errorExport)}
            </div>
          )}
        </aside>
      </div>
    </div>
  );
}

// One mark in the 0–1000 preview space. Text and steps are drawn in
// horizontal units on both axes (`aspecto` = image width / height), so that
// discs stay round and letters upright on any image shape.
function Marca({ a, aspecto }: { a: Anotacion; aspecto: number }) {
  const x1 = a.x1 * 1000;
  const y1 = a.y1 * 1000;
  const x2 = a.x2 * 1000;
  const y2 = a.y2 * 1000;
  const rx = Math.min(x1, x2);
  const ry = Math.min(y1, y2);
  const w = Math.abs(x2 - x1);
  const h = Math.abs(y2 - y1);
  switch (a.kind) {
    case 'box':
      return <rect x={rx} y={ry} width={w} height={h} fill="none" stroke={a.color} stroke-width="6" vector-effect="non-scaling-stroke" data-marca="box" />;
    case 'highlight':
      return <rect x={rx} y={ry} width={w} height={h} fill={a.color} fill-opacity="0.32" data-marca="highlight" />;
    case 'blur':
      return (
        <rect x={rx} y={ry} width={w} height={h} fill="#0f0f12" fill-opacity="0.82" stroke="#fff" stroke-width="2" stroke-dasharray="8 6" vector-effect="non-scaling-stroke" data-marca="blur" />
      );
    case 'arrow': {
      const ang = Math.atan2(y2 - y1, x2 - x1);
      const cabeza = (d: number) => `M${x2} ${y2}L${x2 + 48 * Math.cos(ang + Math.PI + d)} ${y2 + 48 * Math.sin(ang + Math.PI + d)}`;
      return (
        <path d={`M${x1} ${y1}L${x2} ${y2}${cabeza(0.52)}${cabeza(-0.52)}`} fill="none" stroke={a.color} stroke-width="6" stroke-linecap="round" vector-effect="non-scaling-stroke" data-marca="arrow" />
      );
    }
    case 'text':
      return (
        <g transform={`translate(${x1} ${y1}) scale(1 ${aspecto})`} data-marca="text">
          <text x="0" y="0" fill={a.color} font-size="34" font-weight="600" dominant-baseline="hanging">
            {a.text}
          </text>
        </g>
      );
    case 'step':
      return (
        <g transform={`translate(${x1} ${y1}) scale(1 ${aspecto})`} data-marca="step">
          <circle cx="0" cy="0" r="38" fill="#fff" />
          <circle cx="0" cy="0" r="32" fill={a.color} />
          <text x="0" y="0" fill="#fff" font-size="38" font-weight="700" text-anchor="middle" dominant-baseline="central">
            {a.text}
          </text>
        </g>
      );
    default:
      return null;
  }
}

void bridge;
render(<Editor />, document.getElementById('root')!);
