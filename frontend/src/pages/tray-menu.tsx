// The tray menu: product and version, the capture item with its shortcut,
// open the save folder, settings, quit. The native side places, shows and
// hides the window; the page keeps it as tall as its content.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './tray-menu.css';
import { getSettings, invoke, resizeTrayMenu, setIdioma, trayMenuAction, trayMenuState, useT } from '../shared/ipc';
import { setTema } from '../shared/tema';
import { textoAtajo } from '../shared/teclas';
import { trayMenuOpened } from '../shared/types';
import { listen } from '../shared/ipc';
import { Icono } from './iconos';
import { AlturaMenu } from './tray-menu/altura';

interface EstadoMenu {
  version: string;
  captureShortcut: string;
}

type Accion = 'capture' | 'folder' | 'settings' | 'quit';

const ocultar = () => invoke<null>('plugin:window|hide');

function elegir(accion: Accion) {
  ocultar()
    .catch(() => undefined)
    .then(() => trayMenuAction(accion))
    .catch(() => undefined);
}

function Menu() {
  const t = useT();
  const [estado, setEstado] = useState<EstadoMenu | null>(null);
  const contenido = useRef<HTMLDivElement>(null);
  const altura = useRef(new AlturaMenu());

  useEffect(() => {
    const cargar = () => {
      Promise.all([trayMenuState() as Promise<EstadoMenu>, getSettings()])
        .then(([s, ajustes]) => {
          setTema(ajustes.theme);
          setIdioma(ajustes.language);
          setEstado(s);
        })
        .catch(() => undefined);
    };
    cargar();
    const dejar = listen(trayMenuOpened, cargar);
    const tecla = (e: KeyboardEvent) => {
      if (e.key === 'Escape') ocultar().catch(() => undefined);
    };
    window.addEventListener('keydown', tecla);
    return () => {
      dejar();
      window.removeEventListener('keydown', tecla);
    };
  }, []);

  const hayEstado = estado !== null;
  useEffect(() => {
    const el = contenido.current;
    if (!el || !hayEstado) return;
    let cuadros: number[] = [];
    const cancelar = () => {
      for (const c of cuadros) cancelAnimationFrame(c);
      cuadros = [];
    };
    const medir = () => {
      cancelar();
      cuadros.push(
        requestAnimationFrame(() => {
          cuadros.push(
            requestAnimationFrame(() => {
              cuadros = [];
              const h = altura.current.medir(el.getBoundingClientRect().height);
              if (h !== null) resizeTrayMenu(h).catch(() => undefined);
            }),
          );
        }),
      );
    };
    medir();
    const obs = new ResizeObserver(medir);
    obs.observe(el);
    return () => {
      obs.disconnect();
      cancelar();
    };
  }, [hayEstado]);

  if (!estado) return <div class="menu-vacio" />;
  return (
    <div class="menu" ref={contenido}>
      <div class="menu-cabecera">
        <Icono nombre="camera" clase="menu-marca" />
        <span class="menu-producto">Quilmark</span>
        <span class="menu-version">{estado.version}</span>
      </div>
      <div class="menu-lista" role="menu">
        <button class="menu-item" role="menuitem" data-accion="capture" onClick={() => elegir('capture')}>
          <Icono nombre="camera" />
          <span class="menu-texto">{t('Capturar región')}</span>
          <span class="menu-atajo">{textoAtajo(estado.captureShortcut ?? '')}</span>
        </button>
        <div class="menu-separador" role="separator" />
        <button class="menu-item" role="menuitem" data-accion="folder" onClick={() => elegir('folder')}>
          <Icono nombre="folder_open" />
          <span class="menu-texto">{t('Abrir la carpeta')}</span>
        </button>
        <button class="menu-item" role="menuitem" data-accion="settings" onClick={() => elegir('settings')}>
          <Icono nombre="gear_alt" />
          <span class="menu-texto">{t('Ajustes')}</span>
        </button>
        <div class="menu-separador" role="separator" />
        <button class="menu-item" role="menuitem" data-accion="quit" onClick={() => elegir('quit')}>
          <Icono nombre="power" />
          <span class="menu-texto">{t('Salir')}</span>
        </button>
      </div>
    </div>
  );
}

render(<Menu />, document.getElementById('root')!);
