// The three-step welcome of a first run: the capture shortcut, the capture
// flow, and a summary; "Todo listo" marks the user as onboarded.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { getSettings, setSettings, shortcutStatus, useT } from '../../shared/ipc';
import { partesAtajo } from '../../shared/teclas';
import type { CaptureFlow, Settings } from '../../shared/types';
import { Icono } from '../iconos';
import { Grabador, Teclas } from './Grabador';
import { aplicarCambios, ColaAjustes, type Parche } from './guardar';
import { Logo } from './Logo';
import type { EstadoAtajos } from './secciones';

export const sugerencias = ['CmdOrCtrl+Shift+Digit2', 'CmdOrCtrl+Alt+KeyA', 'Alt+KeyX'];
const TOTAL = 3;

export function Bienvenida({ terminar }: { terminar: () => void }) {
  const t = useT();
  const [ajustes, setAjustes] = useState<Settings | null>(null);
  const [atajos, setAtajos] = useState<EstadoAtajos>({ capture: true, printScreen: false, winShiftS: false });
  const [paso, setPaso] = useState(0);
  const [error, setError] = useState('');
  // The welcome saves like the settings view: each save reads the stored
  // record and lays this page's change over it (no shortcut retry).
  const cola = useMemo(
    () => new ColaAjustes({ leer: getSettings, escribir: (s) => setSettings(s) }),
    [],
  );

  const leerAtajos = () =>
    shortcutStatus()
      .then((s) => setAtajos(s as EstadoAtajos))
      .catch(() => undefined);

  useEffect(() => {
    getSettings()
      .then(setAjustes)
      .catch(() => undefined);
    leerAtajos();
  }, []);

  const guardar = (parche: Parche) => {
    setAjustes((a) => (a ? aplicarCambios(a, parche) : a));
    cola.guardar(parche).then((r) => {
      if (!r.ok) setError(t(r.error ?? ''));
      else setError('');
      leerAtajos();
    });
  };

  const todoListo = () => {
    cola.guardar({ onboarded: true }).catch(() => undefined);
    terminar();
  };

  if (!ajustes) return <div class="bienvenida vacia" />;

  const flujo = ajustes.captureFlow;
  return (
    <div class="bienvenida">
      <div class="bienvenida-paso" key={paso} data-paso={paso + 1}>
        {paso === 0 && (
          <>
            <Logo tam={56} />
            <h1>{t('Quilmark ya está en marcha')}</h1>
            <p>{t('Vive en la bandeja del sistema, junto al reloj. No hay ventana que dejar abierta: se llama con una tecla, hace lo suyo y desaparece.')}</p>
            <p>{t('Esta es la tecla con la que se llama. Pulsa el campo y teclea la combinación que quieras si prefieres otra.')}</p>
            <div class="tarjeta-panel bienvenida-atajo">
              <span class="fila-etiqueta">{t('Capturar una región')}</span>
              <Grabador atajo={ajustes.captureShortcut} registrado={atajos.capture} onCambio={(a) => guardar({ captureShortcut: a })} />
            </div>
            <div class="sugerencias">
              <span>{t('o prueba')}</span>
              {sugerencias.map((s) => (
                <button
                  key={s}
                  type="button"
                  class="sugerencia"
                  aria-pressed={ajustes.captureShortcut === s}
                  onClick={() => guardar({ captureShortcut: s })}
                >
                  {partesAtajo(s)
                    .map((p) => t(p))
                    .join(' ')}
                </button>
              ))}
            </div>
            <p class="aviso-atajo" aria-live="polite">
              {atajos.capture ? '' : t('Esta la tiene otra aplicación. Prueba con otra.')}
            </p>
            <p class="pie-nota">{t('Tus capturas se quedan en tu ordenador, salvo las que envíes a AI 整理. Las estadísticas de uso se guardan en tu carpeta de datos y solo se envían si hay un servicio configurado.')}</p>
          </>
        )}
        {paso === 1 && (
          <>
            <h1>{t('¿Cómo prefieres capturar?')}</h1>
            <p>
              {t(
                'Las dos formas usan el mismo atajo y la misma selección. Lo que cambia es lo que pasa al soltar el ratón, y se puede cambiar cuando quieras desde los ajustes.',
              )}
            </p>
            <div class="opciones-flujo">
              {(
                [
                  {
                    valor: 'toolbar',
                    titulo: 'Con barra',
                    resumen: 'Seleccionas y eliges qué hacer.',
                    pasos: ['Pulsas el atajo', 'Arrastras la región', 'Copiar, guardar, editar o anclar'],
                    nota: 'La opción completa: desde esa barra puedes copiar, guardar, editar o anclar.',
                  },
                  {
                    valor: 'instant',
                    titulo: 'Al vuelo',
                    resumen: 'Seleccionas y se copia sola.',
                    pasos: ['Pulsas el atajo', 'Arrastras la región', 'Ya está en el portapapeles'],
                    nota: 'Para pegar en un chat sin pensar. Siempre puedes cambiar este comportamiento en ajustes.',
                  },
                ] as { valor: CaptureFlow; titulo: string; resumen: string; pasos: string[]; nota: string }[]
              ).map((o) => (
                <button
                  key={o.valor}
                  type="button"
                  class="opcion-flujo"
                  aria-pressed={flujo === o.valor}
                  data-valor={o.valor}
                  onClick={() => guardar({ captureFlow: o.valor })}
                >
                  <span class="opcion-flujo-cabeza">
                    <strong>{t(o.titulo)}</strong>
                    {flujo === o.valor && <Icono nombre="checkmark_circle_fill" tam={20} relleno />}
                  </span>
                  <span class="opcion-flujo-resumen">{t(o.resumen)}</span>
                  <ol>
                    {o.pasos.map((p) => (
                      <li key={p}>{t(p)}</li>
                    ))}
                  </ol>
                  <span class="opcion-flujo-nota">{t(o.nota)}</span>
                </button>
              ))}
            </div>
          </>
        )}
        {paso === 2 && (
          <>
            <span class="gran-check">
              <Icono nombre="checkmark_circle_fill" tam={56} relleno />
            </span>
            <h1>{t('Listo, ya puedes capturar')}</h1>
            <p>{t('Esto es lo que queda configurado. Todo se cambia después desde el icono de la bandeja.')}</p>
            <div class="tarjeta-panel resumen">
              <div class="resumen-fila">
                <span>{t('Capturar una región')}</span>
                <Teclas atajo={ajustes.captureShortcut} />
              </div>
              <div class="resumen-fila">
                <span>{t('Al soltar el ratón')}</span>
                <span>{flujo === 'instant' ? t('se copia al portapapeles') : t('sale la barra para elegir')}</span>
              </div>
            </div>
            <p class="pie-nota">{t('Pulsa el atajo cuando quieras. Con el botón derecho en el icono de la bandeja se abren los ajustes.')}</p>
          </>
        )}
      </div>
      {error && (
        <p class="bienvenida-error" role="alert">
          {error}
        </p>
      )}
      <footer class="bienvenida-pie">
        <span class="puntos">
          {Array.from({ length: TOTAL }, (_, i) => (
            <span key={i} class={'punto' + (i === paso ? ' actual' : i < paso ? ' hecho' : '')} />
          ))}
        </span>
        <span class="paso-de">{t('Paso {n} de {total}', { n: paso + 1, total: TOTAL })}</span>
        <span class="pie-botones">
          {paso > 0 && (
            <button type="button" class="boton-fila" onClick={() => setPaso(paso - 1)}>
              {t('Atrás')}
            </button>
          )}
          <button
            type="button"
            class="boton-fila primario"
            data-accion="avanzar"
            onClick={() => (paso === TOTAL - 1 ? todoListo() : setPaso(paso + 1))}
          >
            {paso === 0 ? t('Empezar') : paso === 1 ? t('Siguiente') : t('Todo listo')}
          </button>
        </span>
      </footer>
    </div>
  );
}
