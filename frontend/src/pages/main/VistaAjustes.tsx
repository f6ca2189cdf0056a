// The settings view: header, section bar, the selected section, the error
// line; it loads and saves the settings record that the sections share.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { cacheStats, getSettings, listen, setIdioma, setSettings, shortcutStatus, useT } from '../../shared/ipc';
import { setTema } from '../../shared/tema';
import { settingsShown, type Settings } from '../../shared/types';
import { Icono } from '../iconos';
import { SeccionAcerca } from './Acerca';
import { SeccionAi } from './ai/Galeria';
import { SeccionCuenta } from './Cuenta';
import { aplicarCambios, ColaAjustes, type Parche } from './guardar';
import { Logo } from './Logo';
import { DialogoPermisos, usePermisos } from './permisos';
import { SeccionApp, SeccionCapturar, type EstadoAtajos, type EstadoCache, type PropsSeccion } from './secciones';
import { Tour } from './Tour';

export const secciones = [
  { valor: 'app', etiqueta: 'La app', icono: 'gear_alt' },
  { valor: 'capturar', etiqueta: 'Capturar', icono: 'camera' },
  { valor: 'ai', etiqueta: 'AI 任务', icono: 'square_stack_3d_up' },
  { valor: 'account', etiqueta: 'Mi cuenta', icono: 'person_crop_circle' },
  { valor: 'about', etiqueta: 'Acerca de', icono: 'info_circle' },
] as const;

export type Seccion = (typeof secciones)[number]['valor'];

export function seccionPedida(payload: unknown): Seccion {
  return payload === 'account' ? 'account' : 'ai';
}

// A section asked for while the page was still starting (before this view
// existed) is kept here and taken by the view when it appears.
let seccionPendiente: Seccion | null = null;

export function escucharSeccionPedida(): () => void {
  return listen(settingsShown, (payload) => {
    seccionPendiente = seccionPedida(payload);
  });
}

function tomarSeccionPendiente(): Seccion {
  const s = seccionPendiente ?? 'app';
  seccionPendiente = null;
  return s;
}

export function VistaAjustes(props: { primeraInstalacion: boolean; pedirTour: boolean; mostrarBienvenida: () => void }) {
  const t = useT();
  const [seccion, setSeccion] = useState<Seccion>(tomarSeccionPendiente);
  const [ajustes, setAjustesEstado] = useState<Settings | null>(null);
  const ajustesRef = useRef<Settings | null>(null);
  const setAjustes = (s: Settings) => {
    ajustesRef.current = s;
    setAjustesEstado(s);
  };
  const [atajos, setAtajos] = useState<EstadoAtajos>({ capture: true, printScreen: false, winShiftS: false });
  const [cache, setCache] = useState<EstadoCache>({ bytes: 0, sessions: 0 });
  const [guardado, setGuardado] = useState(false);
  const [error, setError] = useState('');
  const [tourAbierto, setTourAbierto] = useState(props.pedirTour);
  const contenido = useRef<HTMLDivElement>(null);
  const vivo = useRef(true);
  const temporizador = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const permisos = usePermisos(props.primeraInstalacion, seccion === 'about');
  const cola = useMemo(
    () => new ColaAjustes({ leer: getSettings, escribir: (s, retry) => setSettings(s, retry) }),
    [],
  );

  const recargar = () => {
    setError('');
    getSettings()
      .then((s) => vivo.current && setAjustes(aplicarCambios(s, cola.enCurso())))
      .catch((e) => vivo.current && setError(t(String(e))));
    shortcutStatus()
      .then((s) => vivo.current && setAtajos(s as EstadoAtajos))
      .catch((e) => vivo.current && setError(t(String(e))));
    cacheStats()
      .then((c) => vivo.current && setCache(c as EstadoCache))
      .catch((e) => vivo.current && setError(t(String(e))));
  };

  useEffect(() => {
    vivo.current = true;
    recargar();
    const dejar = listen(settingsShown, (payload) => {
      recargar();
      setError('');
      seccionPendiente = null;
      setSeccion(seccionPedida(payload));
    });
    // Asked for between the first render and this listener.
    if (seccionPendiente) setSeccion(tomarSeccionPendiente());
    return () => {
      vivo.current = false;
      clearTimeout(temporizador.current);
      dejar();
    };
  }, []);

  const hayAjustes = ajustes !== null;
  useLayoutEffect(() => {
    contenido.current?.scrollTo?.({ top: 0 });
  }, [seccion, hayAjustes]);

  const guardar = (parche: Parche) => {
    const actual = ajustesRef.current;
    if (!actual) return;
    setAjustes(aplicarCambios(actual, parche));
    setError('');
    cola.guardar(parche, 'captureShortcut' in parche).then((r) => {
      if (!vivo.current) return;
      if (r.ok) {
        if (r.guardado) setAjustes(aplicarCambios(r.guardado, cola.enCurso()));
        setGuardado(true);
        clearTimeout(temporizador.current);
        temporizador.current = setTimeout(() => setGuardado(false), 1200);
        shortcutStatus()
          .then((s) => vivo.current && setAtajos(s as EstadoAtajos))
          .catch(() => undefined);
        return;
      }
      setError(t(r.errorRelectura ?? r.error ?? ''));
      if (r.guardado) {
        const s = aplicarCambios(r.guardado, cola.enCurso());
        setAjustes(s);
        setTema(s.theme);
        setIdioma(s.language);
      }
    });
  };

  if (!ajustes) {
    return (
      <div class="settings-shell marco">
        <div class="cargando">
          {error ? (
            <>
              <p class="error-linea">{error}</p>
              <button type="button" class="boton-fila" onClick={recargar}>
                {t('Reintentar')}
              </button>
            </>
          ) : (
            <p>Cargando…</p>
          )}
        </div>
      </div>
    );
  }

  const propsSeccion: PropsSeccion = {
    ajustes,
    atajos,
    cache,
    guardar,
    setError,
    setCache,
    mostrarBienvenida: props.mostrarBienvenida,
    empezarTour: () => setTourAbierto(true),
  };
  const etiqueta = secciones.find((s) => s.valor === seccion)!.etiqueta;
  const indice = secciones.findIndex((s) => s.valor === seccion);

  return (
    <div class="settings-shell marco">
      <header class="cabecera" data-drag-region>
        <div class="cabecera-marca" data-drag-region>
          <Logo />
          <span class="cabecera-nombre">Quilmark</span>
        </div>
        <div class="guardado" aria-live="polite">
          {guardado && (
            <>
              <Icono nombre="checkmark" tam={14} />
              {t('Guardado')}
            </>
          )}
        </div>
      </header>
      <nav class="barra-secciones" aria-label={t('Secciones de ajustes')} data-tour="secciones">
        <span class="barra-pastilla" style={{ transform: `translateX(${indice * 100}%)` }} />
        {secciones.map((s) => (
          <button
            key={s.valor}
            type="button"
            class={'pestana' + (s.valor === seccion ? ' elegida' : '')}
            aria-pressed={s.valor === seccion}
            data-seccion={s.valor}
            onClick={() => setSeccion(s.valor)}
          >
            <Icono nombre={s.icono} relleno={s.valor === seccion} />
            <span>{t(s.etiqueta)}</span>
          </button>
        ))}
      </nav>
      <div class="contenido" ref={contenido}>
        <main class="columna" data-section={seccion} key={seccion}>
          {seccion !== 'account' && <h1 class="titulo-pagina">{t(etiqueta)}</h1>}
          {seccion === 'capturar' && <SeccionCapturar {...propsSeccion} />}
          {seccion === 'app' && <SeccionApp {...propsSeccion} />}
          {seccion === 'ai' && <SeccionAi />}
          {seccion === 'about' && <SeccionAcerca permisos={permisos} />}
          {seccion === 'account' && <SeccionCuenta />}
        </main>
      </div>
      {error && (
        <p class="error-linea error-pie" role="alert">
          {error}
        </p>
      )}
      <DialogoPermisos modelo={permisos} />
      <Tour
        abierto={tourAbierto}
        dibujado={!permisos.abierto}
        cerrar={() => setTourAbierto(false)}
        navegar={(s) => setSeccion(s as Seccion)}
      />
    </div>
  );
}
