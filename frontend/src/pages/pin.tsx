// A pinned capture: the image floating on screen, dragged from anywhere,
// with copy, save, text recognition and close buttons shown on hover. Like
// the editor, it keeps the stylesheet's dark look whatever the theme setting.
import { render } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './pin.css';
import { copyPinned, getSettings, invoke, pinnedText, savePinned, setIdioma, useT } from '../shared/ipc';
import { textoAtajo } from '../shared/teclas';
import { rutaDeConsulta, urlDeAsset } from './pin/imagen';

interface Aviso {
  texto: string;
  mal: boolean;
}

const cerrar = () => invoke<null>('plugin:window|close').catch(() => undefined);
const arrastrar = () => invoke<null>('plugin:window|start_dragging').catch(() => undefined);

const trazos: Record<string, string[]> = {
  copiar: ['M8 8h11v12H8z', 'M5 16V4h11'],
  guardar: ['M12 3v12', 'M7 10l5 5 5-5', 'M4 20h16'],
  texto: ['M4 7V4h16v3', 'M12 4v16', 'M8 20h8'],
  cerrar: ['M6 6l12 12', 'M18 6L6 18'],
};

function Trazo({ nombre }: { nombre: string }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {trazos[nombre].map((d) => (
        <path d={d} key={d} />
      ))}
    </svg>
  );
}

function Pin() {
  const t = useT();
  const ruta = rutaDeConsulta(location.search);
  const [encima, setEncima] = useState(false);
  const [aviso, setAviso] = useState<Aviso | null>(null);
  const reloj = useRef<number | undefined>(undefined);

  const avisar = useCallback((texto: string, mal: boolean) => {
    window.clearTimeout(reloj.current);
    setAviso({ texto, mal });
    reloj.current = window.setTimeout(() => setAviso(null), mal ? 3000 : 1400);
  }, []);

  const accion = useCallback(
    (orden: () => Promise<unknown>, exito: string) => {
      orden().then(
        () => avisar(exito, false),
        (e: unknown) => avisar(String(e), true),
      );
    },
    [avisar],
  );
  const copiar = useCallback(() => accion(() => copyPinned(ruta), 'Copiada'), [accion, ruta]);
  const guardar = useCallback(() => accion(() => savePinned(ruta), 'Guardada'), [accion, ruta]);
  const texto = useCallback(() => accion(() => pinnedText(ruta), 'Texto extraído'), [accion, ruta]);

  useEffect(() => {
    getSettings()
      .then((s) => setIdioma(s.language))
      .catch(() => undefined);
    invoke('plugin:window|set_title', { title: 'Quilmark · anclada' }).catch(() => undefined);
  }, []);

  useEffect(() => {
    const tecla = (e: KeyboardEvent) => {
      const mando = e.ctrlKey || e.metaKey;
      const letra = e.key.toLowerCase();
      if (e.key === 'Escape') {
        e.preventDefault();
        cerrar();
      } else if (mando && !e.altKey && letra === 'c') {
        e.preventDefault();
        copiar();
      } else if (mando && !e.altKey && letra === 's') {
        e.preventDefault();
        guardar();
      } else if (!mando && !e.altKey && letra === 't') {
        e.preventDefault();
        texto();
      }
    };
    window.addEventListener('keydown', tecla);
    return () => window.removeEventListener('keydown', tecla);
  }, [copiar, guardar, texto]);

  const pulsar = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    if (e.detail > 1) return;
    arrastrar();
  };
  const doble = (e: MouseEvent) => {
    if ((e.target as Element).closest('button')) return;
    cerrar();
  };

  const botones: Array<[string, string, string, () => void]> = [
    ['copiar', 'Copiar', textoAtajo('CmdOrCtrl+KeyC'), copiar],
    ['guardar', 'Guardar', textoAtajo('CmdOrCtrl+KeyS'), guardar],
    ['texto', 'Extraer texto', 'T', texto],
    ['cerrar', 'Cerrar', 'Esc', () => void cerrar()],
  ];

  return (
    <div
      class={'pin' + (encima ? ' pin-encima' : '')}
      title={t('Arrastra para moverla · Esc para cerrarla')}
      onMouseEnter={() => setEncima(true)}
      onMouseLeave={() => setEncima(false)}
      onMouseDown={pulsar}
      onDblClick={doble}
    >
      {ruta ? <img class="pin-imagen" src={urlDeAsset(ruta)} alt="" draggable={false} /> : null}
      <div class="pin-botones">
        {botones.map(([clave, etiqueta, atajo, hacer]) => (
          <button
            type="button"
            key={clave}
            class={'boton-icono pin-boton pin-' + clave}
            data-accion={clave}
            title={`${t(etiqueta)} · ${atajo}`}
            aria-label={t(etiqueta)}
            onClick={hacer}
          >
            <Trazo nombre={clave} />
          </button>
        ))}
      </div>
      {aviso ? (
        <div class={'pin-aviso' + (aviso.mal ? ' pin-aviso-mal' : '')} role={aviso.mal ? 'alert' : 'status'}>
          {t(aviso.texto)}
        </div>
      ) : null}
    </div>
  );
}

render(<Pin />, document.getElementById('root')!);
