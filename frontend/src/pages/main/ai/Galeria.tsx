// The section "ai" of the settings view: a gallery of the user's AI tasks,
// with a large preview of the selected one, its layers, its actions and a
// strip of recent tasks. Follows the task list through ai-task-updated.
// Every text goes through the translator, except the layer names the service
// gave.
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  copyAiResult,
  deleteAiTask,
  listAiTasks,
  listen,
  openAiOriginal,
  retryAiTask,
  saveAiResultAs,
  useT,
} from '../../../shared/ipc';
import { aiTaskUpdated } from '../../../shared/types';
import { Icono } from '../../iconos';
import { useCerca, usePrevia } from './previa';
import {
  argumentoCapa,
  claveTarea,
  conCapas,
  cuentaTareas,
  desplazarTira,
  elegida,
  estadoDe,
  etiquetaTipo,
  fechaLocal,
  indiceCapa,
  noConfigurado,
  nombreCapa,
  seleccionTras,
  teclaCapa,
  textoEscenario,
  textoEstado,
  tieneResultado,
  type AiTask,
  type CapaElegida,
} from './tareas';
import './ai.css';

export function SeccionAi() {
  const t = useT();
  const [tareas, setTareas] = useState<AiTask[]>([]);
  const [id, setId] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [ocupado, setOcupado] = useState(false);
  const ocupadoRef = useRef(false);
  const [capa, setCapa] = useState<CapaElegida | null>(null);
  const [grande, setGrande] = useState(false);
  const cargas = useRef(0);
  const vivo = useRef(true);

  const cargar = () => {
    const n = ++cargas.current;
    listAiTasks()
      .then((l) => {
        if (!vivo.current || n !== cargas.current) return;
        const lista = Array.isArray(l) ? (l as AiTask[]) : [];
        setTareas(lista);
        setId((actual) => seleccionTras(lista, actual));
      })
      .catch((e) => {
        if (vivo.current && n === cargas.current) setError(String(e));
      });
  };

  useEffect(() => {
    vivo.current = true;
    let quitar: (() => void) | undefined;
    try {
      quitar = listen(aiTaskUpdated, () => cargar());
      cargar();
    } catch (e) {
      setError(String(e));
    }
    return () => {
      vivo.current = false;
      cargas.current++;
      quitar?.();
    };
  }, []);

  const tarea = elegida(tareas, id);
  const resultado = tieneResultado(tarea);
  const clave = tarea ? claveTarea(tarea) : '';
  const indice = indiceCapa(tarea, capa);
  const argCapa = argumentoCapa(tarea, indice);
  const previa = usePrevia(tarea?.id ?? null, clave, argCapa, resultado);
  const procesando = tarea?.status === 'processing';

  // One action at a time; the list is loaded again after a success.
  const accion = (f: (id: string) => Promise<unknown>) => {
    if (ocupadoRef.current || !tarea) return;
    ocupadoRef.current = true;
    setOcupado(true);
    setError('');
    f(tarea.id)
      .then(() => vivo.current && cargar())
      .catch((e) => vivo.current && setError(String(e)))
      .finally(() => {
        ocupadoRef.current = false;
        if (vivo.current) setOcupado(false);
      });
  };

  const elegirTarea = (nuevo: string) => {
    setId(nuevo);
    setGrande(false);
    setError('');
  };

  if (error === noConfigurado)
    return (
      <div class="ai-galeria" data-ai="sin-servicio">
        <div class="ai-aviso" role="status">
          <Icono nombre="sparkles" tam={22} />
          <div>
            <strong>{t('La IA no está configurada en esta versión')}</strong>
            <p>{t('Las capturas normales funcionan igual; AI 整理 necesita un servicio configurado.')}</p>
          </div>
        </div>
      </div>
    );

  const lineaError = error || previa.error || (previa.url && tarea?.error) || '';
  const sinTarea = !tarea;
  // Retry waits until a processing task has ended; delete too, unless the
  // task has not started yet (it then leaves the queue).
  const bloqueada = sinTarea || procesando || ocupado;
  const sinBorrar = sinTarea || ocupado || (procesando && !tarea?.queued);

  return (
    <div class="ai-galeria" data-ai="galeria">
      <div class="ai-cabecera">
        <div class="ai-cabecera-izq">
          {tarea ? (
            <>
              <span class="ai-fecha">{fechaLocal(tarea.createdAt)}</span>
              <Insignia tarea={tarea} />
            </>
          ) : (
            <span class="ai-fecha">{t('AI 整理')}</span>
          )}
        </div>
        {tarea && !tarea.layerDecomposition && <span class="ai-intento">{t('Generación n.º {n}', { n: tarea.attempt })}</span>}
      </div>

      <div class={'ai-cuerpo' + (conCapas(tarea) ? ' con-capas' : '')}>
        <div class="ai-escenario" aria-busy={procesando} onClick={() => previa.url && setGrande(true)}>
          {previa.url ? (
            <>
              <img class="ai-previa" src={previa.url} alt="" draggable={false} />
              <button
                type="button"
                class="ai-ampliar"
                onClick={(e) => {
                  e.stopPropagation();
                  setGrande(true);
                }}
              >
                <Icono nombre="arrow_up_left_and_arrow_down_right" tam={14} />
                {t('Ver en grande')}
              </button>
            </>
          ) : (
            <div class="ai-vacio">
              <IconoEstado tarea={tarea} tam={30} />
              <p class="ai-vacio-texto">{t(textoEscenario(tarea))}</p>
              {sinTarea && <p class="ai-pista">{t('Haz una captura y pulsa AI 整理: el resultado aparecerá aquí')}</p>}
            </div>
          )}
        </div>
        {tarea && conCapas(tarea) && (
          <BarraCapas tarea={tarea} indice={indice} elegir={(i) => setCapa({ clave, indice: i })} />
        )}
      </div>

      <div class="ai-acciones">
        <button type="button" class="boton-fila" data-accion="original" disabled={sinTarea || ocupado} onClick={() => accion(openAiOriginal)}>
          <Icono nombre="eye" tam={14} />
          {t(tarea?.multiImage ? 'Ver todos los originales' : 'Ver original')}
        </button>
        <button
          type="button"
          class="boton-fila peligro"
          data-accion="borrar"
          aria-label={t('Eliminar')}
          title={t('Eliminar')}
          disabled={sinBorrar}
          onClick={() => accion(deleteAiTask)}
        >
          <Icono nombre="trash" tam={14} />
        </button>
        <span class="ai-hueco" />
        <button type="button" class="boton-fila" data-accion="reintentar" disabled={bloqueada} onClick={() => accion(retryAiTask)}>
          <Icono nombre="arrow_clockwise" tam={14} />
          {t(tarea?.recoverable ? 'Seguir procesando' : 'Volver a generar')}
        </button>
        <button
          type="button"
          class="boton-fila"
          data-accion="copiar"
          disabled={!resultado || ocupado}
          onClick={() => accion((i) => copyAiResult(i, argCapa))}
        >
          <Icono nombre="doc_on_doc" tam={14} />
          {t('Copiar')}
        </button>
        <button
          type="button"
          class="boton-fila primario"
          data-accion="guardar"
          disabled={!resultado || ocupado}
          onClick={() => accion((i) => saveAiResultAs(i, argCapa))}
        >
          <Icono nombre="square_and_arrow_down" tam={14} />
          {t('Guardar')}
        </button>
      </div>
      {lineaError && (
        <p class="error-linea ai-error" role="alert">
          {t(lineaError)}
        </p>
      )}

      <Recientes tareas={tareas} elegida={tarea} previa={previa.url} elegir={elegirTarea} />

      {grande && previa.url && <CajaGrande url={previa.url} cerrar={() => setGrande(false)} />}
    </div>
  );
}

function Insignia({ tarea }: { tarea: AiTask }) {
  const t = useT();
  const e = estadoDe(tarea);
  return (
    <span class={'ai-insignia ' + e} data-estado={e}>
      <span class="ai-punto" />
      {t(textoEstado[e])}
    </span>
  );
}

function IconoEstado({ tarea, tam }: { tarea: AiTask | null; tam: number }) {
  if (tarea?.status === 'processing') return <Icono nombre="arrow_clockwise" tam={tam} clase="ai-girando" />;
  if (tarea && estadoDe(tarea) === 'failed') return <Icono nombre="exclamationmark_circle" tam={tam} clase="ai-fallo" />;
  return <Icono nombre="photo" tam={tam} />;
}

function BarraCapas({ tarea, indice, elegir }: { tarea: AiTask; indice: number; elegir: (i: number) => void }) {
  const t = useT();
  const lista = useRef<HTMLDivElement>(null);
  const indices = [-1, ...tarea.layers.map((_, i) => i)];
  const tecla = (e: KeyboardEvent) => {
    const n = teclaCapa(e.key, indice, tarea.layers.length);
    if (n === null) return;
    e.preventDefault();
    elegir(n);
    lista.current?.querySelector<HTMLElement>(`[data-capa="${n}"]`)?.focus();
  };
  return (
    <aside class="ai-capas" aria-label={t('Separar capas')}>
      <h3 class="ai-capas-titulo">{t('Capas')}</h3>
      <div class="ai-capas-lista" role="listbox" aria-label={t('Elegir la capa que se ve')} ref={lista} onKeyDown={tecla}>
        {indices.map((i) => (
          <BaldosaCapa key={i} tarea={tarea} indice={i} elegido={i === indice} raiz={lista} elegir={elegir} />
        ))}
      </div>
    </aside>
  );
}

function BaldosaCapa(props: { tarea: AiTask; indice: number; elegido: boolean; raiz: RefObject<HTMLDivElement>; elegir: (i: number) => void }) {
  const t = useT();
  const { tarea, indice, elegido } = props;
  const ref = useRef<HTMLButtonElement>(null);
  const cerca = useCerca(ref, props.raiz, 80);
  const previa = usePrevia(tarea.id, claveTarea(tarea), indice, tieneResultado(tarea) && cerca);
  const nombre = nombreCapa(tarea, indice, t);
  return (
    <button
      ref={ref}
      type="button"
      role="option"
      class="ai-capa"
      data-capa={indice}
      aria-selected={elegido}
      aria-label={nombre}
      title={nombre}
      tabIndex={elegido ? 0 : -1}
      onClick={(e) => {
        e.stopPropagation();
        props.elegir(indice);
      }}
    >
      <span class="ai-capa-imagen">{previa.url ? <img src={previa.url} alt="" draggable={false} /> : <Icono nombre="photo" tam={18} />}</span>
      <span class="ai-capa-nombre">{nombre}</span>
    </button>
  );
}

function Recientes(props: { tareas: AiTask[]; elegida: AiTask | null; previa: string | null; elegir: (id: string) => void }) {
  const t = useT();
  const tira = useRef<HTMLDivElement>(null);
  const rueda = (e: WheelEvent) => {
    const el = tira.current;
    if (!el) return;
    const n = desplazarTira(e, el);
    if (n === null) return;
    e.preventDefault();
    el.scrollLeft = n;
  };
  return (
    <section class="ai-recientes" onWheel={rueda}>
      <div class="ai-recientes-linea">
        <span>{t('Recientes')}</span>
        <span class="ai-cuenta">{cuentaTareas(props.tareas.length, t)}</span>
      </div>
      <div class="ai-tira" role="group" aria-label={t('Tareas recientes')} ref={tira}>
        {props.tareas.map((x) => (
          <Baldosa key={x.id} tarea={x} elegida={x.id === props.elegida?.id} previa={props.previa} raiz={tira} elegir={props.elegir} />
        ))}
      </div>
    </section>
  );
}

function Baldosa(props: { tarea: AiTask; elegida: boolean; previa: string | null; raiz: RefObject<HTMLDivElement>; elegir: (id: string) => void }) {
  const t = useT();
  const { tarea, elegida } = props;
  const ref = useRef<HTMLButtonElement>(null);
  const cerca = useCerca(ref, props.raiz, 64);
  const propia = usePrevia(tarea.id, claveTarea(tarea), undefined, tieneResultado(tarea) && !elegida && cerca);
  const url = tieneResultado(tarea) ? (elegida ? props.previa : propia.url) : null;
  const fecha = fechaLocal(tarea.createdAt);
  return (
    <button
      ref={ref}
      type="button"
      class={'ai-baldosa' + (elegida ? ' elegida' : '')}
      data-tarea={tarea.id}
      aria-pressed={elegida}
      title={fecha}
      onClick={() => props.elegir(tarea.id)}
    >
      <span class="ai-miniatura">{url ? <img src={url} alt="" draggable={false} /> : <IconoEstado tarea={tarea} tam={20} />}</span>
      <span class="ai-baldosa-titulo">
        <Icono nombre={tarea.layerDecomposition ? 'square_stack_3d_up' : 'photo'} tam={12} />
        {t(etiquetaTipo(tarea))}
      </span>
      <span class="ai-baldosa-fecha">{fecha}</span>
      <Insignia tarea={tarea} />
    </button>
  );
}

function CajaGrande({ url, cerrar }: { url: string; cerrar: () => void }) {
  const t = useT();
  const ref = useRef<HTMLDialogElement>(null);
  const boton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) d.showModal();
    boton.current?.focus();
    return () => {
      if (d?.open) d.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      class="ai-grande"
      aria-label={t('Resultado a tamaño completo')}
      onCancel={(e) => {
        e.preventDefault();
        cerrar();
      }}
      onClick={(e) => e.target === ref.current && cerrar()}
    >
      <img src={url} alt={t('Resultado a tamaño completo')} />
      <button type="button" ref={boton} class="boton-fila ai-cerrar-grande" onClick={cerrar}>
        <Icono nombre="xmark" tam={14} />
        {t('Cerrar la vista grande')}
      </button>
    </dialog>
  );
}
