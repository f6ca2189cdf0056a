// The capture overlay of one display: the frozen picture, the selection and
// its gestures, the keyboard, the magnifier, the prompts and banners, and the
// actions that hand the region to the native side.
import { useRef, useState } from 'preact/hooks';
import { recordingPrepare, scrollBegin, useT } from '../../shared/ipc';
import { BarraColeccion } from '../coleccion/BarraColeccion';
import { useEstadoColeccion } from '../coleccion/estado';
import { accionesDe, usePrepararCopia } from './acciones';
import { cancelarArranque, cargaDe, useErrorArranque, useInformarPintado } from './arranque';
import { Barra } from './Barra';
import { Capa } from './Capa';
import { escalaImagen, Estado, seguirSeleccion, vistaActual } from './estado';
import { useEventos } from './eventos';
import * as historia from './historial';
import { marcasDe } from './marcas';
import { Opciones } from './Opciones';
import { aGlobal, aPagina, asas, esSeleccion, regionAnterior, ventanaEn, ventanasLocales, type Asa, type Caja } from './geometria';
import { Lupa } from './Lupa';
import { colocarColeccion, colocarOpciones, limites } from './barra';
import { punteroDe, usePuntero } from './puntero';
import { tecladoDe } from './teclado';

export { colorFormatEvent } from './estado';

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

const estilo = (r: Caja) => ({ left: r.x + 'px', top: r.y + 'px', width: r.width + 'px', height: r.height + 'px' });

// `conTelon`: the window hides the page behind a curtain (the frozen picture
// under the veil) until the page reports its picture painted, so the page
// reports ready, and takes input, as soon as it has its capture.
export function Overlay({ monitorId, conTelon = false }: { monitorId: number; conTelon?: boolean }) {
  const t = useT();
  const s = useRef(new Estado()).current;
  s.coleccion = useEstadoColeccion();
  const [, setTick] = useState(0);
  const pintar = () => {
    seguirSeleccion(s);
    setTick((n) => n + 1);
  };
  const pagina = { s, pintar };
  const fondo = useRef<HTMLDivElement>(null);
  const temporizadorCopiado = useRef<number | undefined>(undefined);

  const v = vistaActual();
  const escala = escalaImagen(s, v.width);
  const monitor = s.payload?.monitor;
  const locales = s.payload && monitor ? ventanasLocales(s.payload.windows ?? [], monitor, v) : [];
  const anterior = s.payload && monitor ? regionAnterior(s.payload.lastRegion, monitor) : null;
  const instantaneo = !s.conBarra && !s.coleccion.active;

  const carga = cargaDe(pagina, fondo, monitorId, conTelon);
  useInformarPintado(pagina, fondo, conTelon);

  const acciones = accionesDe(pagina, temporizadorCopiado);
  const { cancelar, accionRegion, ejecutar, enviarAi } = acciones;
  const marcas = marcasDe(pagina);
  const { elegirHerramienta, deshacer, rehacer, cambiarColor, cambiarTamano, seleccionarMarca, cambiarHistorial } = marcas;

  const { presionar, presionarAsa } = punteroDe(pagina, acciones, locales);
  usePuntero(pagina, acciones);

  const { tecla, rueda } = tecladoDe(pagina, acciones, marcas);
  useEventos(pagina, carga, acciones.tomarPantalla, tecla);
  useErrorArranque(pagina, conTelon);
  usePrepararCopia(s);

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
  const barra = valida && quietoAhora && !instantaneo && !s.coleccion.active;
  // While collecting, the collection bar stands in for the toolbar, and
  // without a selection waits near the bottom.
  const lugarColeccion = s.coleccion.active && quietoAhora && (valida || !sel) ? colocarColeccion(valida, v, limites(area, v)) : null;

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
            ai: () => enviarAi(false),
            coleccion: () => acciones.coleccion('begin'),
            capas: () => enviarAi(true),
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
      {lugarColeccion && (
        <div
          class="lugar-coleccion"
          style={{
            left: lugarColeccion.centro + 'px',
            top: lugarColeccion.top === undefined ? undefined : lugarColeccion.top + 'px',
            bottom: lugarColeccion.bottom === undefined ? undefined : lugarColeccion.bottom + 'px',
          }}
        >
          <BarraColeccion
            count={s.coleccion.count}
            busy={s.ocupado}
            canNext={valida !== null}
            onNext={() => acciones.coleccion('next')}
            onDone={() => acciones.coleccion('done')}
            onExit={() => acciones.coleccion('exit')}
          />
        </div>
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
