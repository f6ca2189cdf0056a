// The text result window: the recognised text, readable, editable on demand
// and copied as it stands. Always light, whatever the theme setting.
import { render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './ocr-result.css';
import { getSettings, invoke, ocrResultCopy, ocrResultText, setIdioma, useT } from '../shared/ipc';

const cerrar = () => invoke<null>('plugin:window|close').catch(() => undefined);
const arrastrar = () => invoke<null>('plugin:window|start_dragging').catch(() => undefined);

const trazos: Record<string, string[]> = {
  seleccion: ['M4 7V5a1 1 0 0 1 1-1h2', 'M17 4h2a1 1 0 0 1 1 1v2', 'M20 17v2a1 1 0 0 1-1 1h-2', 'M7 20H5a1 1 0 0 1-1-1v-2', 'M8 9h8', 'M8 12h8', 'M8 15h5'],
  cerrar: ['M6 6l12 12', 'M18 6L6 18'],
  lapiz: ['M4 20h4L19 9l-4-4L4 16z', 'M13 7l4 4'],
  hecho: ['M5 12l5 5 9-10'],
  copiar: ['M8 8h11v12H8z', 'M5 16V4h11'],
};

function Trazo({ nombre, tam = 16 }: { nombre: string; tam?: number }) {
  return (
    <svg width={tam} height={tam} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {trazos[nombre].map((d) => (
        <path d={d} key={d} />
      ))}
    </svg>
  );
}

function forzarClaro() {
  document.documentElement.setAttribute('data-tema', 'claro');
  document.documentElement.style.colorScheme = 'light';
}

function Resultado() {
  const t = useT();
  const [texto, setTexto] = useState('');
  const [cargando, setCargando] = useState(true);
  const [editando, setEditando] = useState(false);
  const [copiando, setCopiando] = useState(false);
  const [copiado, setCopiado] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const reloj = useRef<number | undefined>(undefined);

  useEffect(() => {
    forzarClaro();
    getSettings()
      .then((s) => {
        setIdioma(s.language);
      })
      .catch(() => undefined);
    ocrResultText()
      .then(
        (tx) => setTexto(tx),
        (e: unknown) => setError(String(e)),
      )
      .finally(() => {
        setCargando(false);
        invoke('plugin:window|set_focus').catch(() => undefined);
      });
    return () => window.clearTimeout(reloj.current);
  }, []);

  // The text takes the keyboard as the edit state renders, so that keys typed
  // right after the click reach it rather than the button.
  useLayoutEffect(() => {
    if (!editando) return;
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [editando]);

  const vacio = texto.trim().length === 0;
  const copiar = () => {
    if (cargando || copiando || vacio) return;
    setCopiado(false);
    setError(null);
    setCopiando(true);
    ocrResultCopy(texto)
      .then(
        () => {
          setCopiado(true);
          window.clearTimeout(reloj.current);
          reloj.current = window.setTimeout(() => setCopiado(false), 1600);
        },
        (e: unknown) => setError(String(e)),
      )
      .finally(() => setCopiando(false));
  };

  const pulsarCabecera = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    arrastrar();
  };

  return (
    <div class="ocr">
      <header class="ocr-cabecera" onMouseDown={pulsarCabecera}>
        <span class="ocr-icono">
          <Trazo nombre="seleccion" />
        </span>
        <h1 class="ocr-titulo">{t('Texto extraído')}</h1>
        <button type="button" class="boton-icono ocr-cerrar" aria-label={t('Cerrar')} title={t('Cerrar')} onClick={() => void cerrar()}>
          <Trazo nombre="cerrar" />
        </button>
      </header>
      <textarea
        ref={area}
        class="ocr-texto"
        aria-label={t('Texto extraído')}
        placeholder={cargando ? t('Leyendo texto…') : ''}
        readOnly={!editando || copiando}
        spellcheck={editando}
        value={texto}
        onInput={(e) => {
          setTexto((e.target as HTMLTextAreaElement).value);
          setCopiado(false);
        }}
      />
      <footer class="ocr-pie">
        {error ? (
          <p class="ocr-error" role="alert">
            {t(error)}
          </p>
        ) : null}
        <button
          type="button"
          class="ocr-editar"
          disabled={cargando || copiando}
          aria-pressed={editando}
          onClick={() => setEditando((v) => !v)}
        >
          <Trazo nombre={editando ? 'hecho' : 'lapiz'} />
          <span>{t(editando ? 'Terminar edición' : 'Editar texto')}</span>
        </button>
        <span class="ocr-estado" role="status">
          {copiado ? t('Texto copiado') : ''}
        </span>
        <button type="button" class="ocr-copiar" disabled={cargando || copiando || vacio} onClick={copiar}>
          <Trazo nombre={copiado ? 'hecho' : 'copiar'} />
          <span>{t('Copiar')}</span>
        </button>
      </footer>
    </div>
  );
}

render(<Resultado />, document.getElementById('root')!);
