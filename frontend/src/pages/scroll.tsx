// The scrolling-capture windows: masks and edges around the region, the live
// preview of the long image, and the toolbar that ends the capture. Also the
// red edges of a recording region.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './scroll.css';
import { getSettings, invoke, setIdioma, useT } from '../shared/ipc';
import { setTema } from '../shared/tema';
import { Icono } from './iconos';
import { SelectorEstilo } from './scroll/Estilo';
import { cambia, mensaje, modoDeConsulta, PERIODO_MS, sondea, type EstadoScroll, type Modo } from './scroll/estado';

const textoError = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Polls scroll_mac_status 80 ms after each answer or failure, never two at a
// time, until the window goes away.
function useSondeo(modo: Modo, alResponder: (r: EstadoScroll) => void, alFallar: (texto: string) => void) {
  const revision = useRef(0);
  useEffect(() => {
    if (!sondea(modo)) return;
    let vivo = true;
    let reloj: number | undefined;
    const una = () => {
      invoke<EstadoScroll>('scroll_mac_status', { revision: revision.current, image: modo === 'preview' })
        .then((r) => {
          if (!vivo) return;
          if (r.url) revision.current = r.revision;
          alResponder(r);
        })
        .catch((e) => vivo && alFallar(textoError(e)))
        .finally(() => {
          if (vivo) reloj = window.setTimeout(una, PERIODO_MS);
        });
    };
    una();
    return () => {
      vivo = false;
      window.clearTimeout(reloj);
    };
  }, [modo]);
}

function Vista() {
  const [url, setUrl] = useState<string | null>(null);
  useSondeo(
    'preview',
    (r) => r.url && setUrl(r.url),
    () => undefined,
  );
  return <div class="scroll-vista">{url && <img class="scroll-vista-imagen" src={url} alt="" />}</div>;
}

const trazos: Record<string, string[]> = {
  cancel: ['M6 6l12 12', 'M18 6L6 18'],
  edit: ['M4 20h4L19 9l-4-4L4 16v4', 'M13.5 6.5l4 4'],
  save: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  copy: ['M5 12l5 5L20 7'],
  multi: ['M12 3l9 5-9 5-9-5 9-5z', 'M3 13l9 5 9-5', 'M3 17.5l9 5 9-5'],
};

function Trazo({ nombre }: { nombre: string }) {
  if (nombre === 'ai') return <Icono nombre="sparkles" />;
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {trazos[nombre].map((d) => (
        <path d={d} key={d} />
      ))}
    </svg>
  );
}

// The actions offered: the two AI ones, then (after the style picker) the
// ones that end the capture. Eight labelled controls do not fit the 440 px
// window, so the familiar ones keep their label as a tooltip only.
const acciones: { accion: string; etiqueta: string; clase: string; soloIcono?: boolean }[] = [
  { accion: 'ai', etiqueta: 'AI 整理', clase: '' },
  { accion: 'multi', etiqueta: 'Varias imágenes', clase: '' },
  { accion: 'cancel', etiqueta: 'Cancelar', clase: 'scroll-boton-cancelar', soloIcono: true },
  { accion: 'edit', etiqueta: 'Editar', clase: '', soloIcono: true },
  { accion: 'save', etiqueta: 'Guardar', clase: '', soloIcono: true },
  { accion: 'copy', etiqueta: 'Copiar', clase: 'scroll-boton-principal', soloIcono: true },
];

function Barra({ estilo, alElegirEstilo }: { estilo: string; alElegirEstilo: (id: string) => void }) {
  const t = useT();
  const [estado, setEstado] = useState<EstadoScroll | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ref = useRef({ estado: null as EstadoScroll | null, enCurso: false, contador: 0, vivo: true });

  useSondeo(
    'toolbar',
    (r) => {
      const s = ref.current;
      if (!cambia(s.estado, r)) return;
      if (s.estado && s.estado.id !== r.id) {
        // Another capture: whatever ran for the old one no longer counts.
        s.contador += 1;
        s.enCurso = false;
        setOcupado(false);
        setError(null);
      }
      s.estado = { id: r.id, revision: r.revision, error: r.error ?? null };
      setEstado(s.estado);
    },
    (texto) => setError(texto),
  );

  const ejecutar = (accion: string) => {
    const s = ref.current;
    if (!s.estado?.id || s.enCurso) return;
    const n = ++s.contador;
    s.enCurso = true;
    setOcupado(true);
    setError(null);
    const actual = () => s.vivo && n === s.contador;
    invoke<boolean>('scroll_mac_action', { id: s.estado.id, action: accion })
      .catch((e) => {
        if (actual()) setError(textoError(e));
      })
      .finally(() => {
        if (actual()) {
          s.enCurso = false;
          setOcupado(false);
        }
      });
  };

  useEffect(() => {
    const s = ref.current;
    const tecla = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        ejecutar('cancel');
      }
    };
    window.addEventListener('keydown', tecla);
    return () => {
      s.vivo = false;
      window.removeEventListener('keydown', tecla);
    };
  }, []);

  const linea = mensaje(error, estado);
  return (
    <div class="scroll-barra-caja">
      <div class="scroll-barra" role="toolbar">
        {acciones.map((a) => [
          a.accion === 'cancel' && [
            <SelectorEstilo key="estilo" elegido={estilo} alElegir={alElegirEstilo} />,
            <span class="scroll-separador" key="separador" />,
          ],
          <button
            type="button"
            key={a.accion}
            class={'scroll-boton ' + a.clase}
            data-accion={a.accion}
            title={a.soloIcono ? t(a.etiqueta) : undefined}
            disabled={ocupado}
            onClick={() => ejecutar(a.accion)}
          >
            <Trazo nombre={a.accion} />
            <span class={a.soloIcono ? 'scroll-oculto' : undefined}>{t(a.etiqueta)}</span>
          </button>,
        ])}
      </div>
      {linea && (
        <div class="scroll-mensaje" role="status">
          {linea}
        </div>
      )}
    </div>
  );
}

function Pagina({ modo }: { modo: Modo }) {
  const [estilo, setEstilo] = useState('minimal');
  useEffect(() => {
    getSettings()
      .then((s) => {
        setTema(s.theme);
        setIdioma(s.language);
        if (typeof s.aiStyle === 'string' && s.aiStyle !== '') setEstilo(s.aiStyle);
      })
      .catch(() => undefined);
  }, []);
  if (modo === 'toolbar') return <Barra estilo={estilo} alElegirEstilo={setEstilo} />;
  if (modo === 'preview') return <Vista />;
  return <div class={'scroll-relleno scroll-' + modo} />;
}

const modo = modoDeConsulta(location.search);
document.documentElement.dataset.modo = modo;
render(<Pagina modo={modo} />, document.getElementById('root')!);
