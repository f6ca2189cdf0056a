// The overlay's main toolbar beside a finished selection: the annotation
// tools with undo and redo, AI with its output ratio and style pickers, the
// toolbox menu, cancel, save, pin and copy. Presses on it never reach the page.
import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { textoAtajo } from '../../shared/teclas';
import type { Herramienta } from './anotaciones';
import { alturaBarra, centroBarra, colocarVertical, menusAbajo, type Limites } from './barra';
import { useEmergente } from './emergente';
import type { Caja, Vista } from './geometria';
import { SelectorEstilo, SelectorProporcion } from './Selectores';

export interface AccionesBarra {
  cancelar: () => void;
  guardar: () => void;
  fijar: () => void;
  copiar: () => void;
  texto: () => void;
  ai: () => void;
  coleccion: () => void;
  capas: () => void;
  desplazamiento: () => void;
  grabar: () => void;
}

export interface HerramientasBarra {
  activa: Herramienta | null;
  alElegir: (h: Herramienta) => void;
  puedeDeshacer: boolean;
  puedeRehacer: boolean;
  alDeshacer: () => void;
  alRehacer: () => void;
}

interface Props {
  herramientas: HerramientasBarra;
  sel: Caja;
  vista: Vista;
  limites: Limites;
  ocupado: boolean;
  acciones: AccionesBarra;
}

const trazos: Record<string, string[]> = {
  caja: ['M3 8h18v11a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z', 'M8 8V5a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v3', 'M3 13h18'],
  cancelar: ['M6 6l12 12', 'M18 6L6 18'],
  guardar: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  fijar: ['M9 3h6l-1 6 4 4H6l4-4z', 'M12 13v8'],
  copiar: ['M8 8h11v12H8z', 'M5 16V5a1 1 0 0 1 1-1h10'],
  texto: ['M5 6V4h14v2', 'M12 4v16', 'M9 20h6'],
  desplazamiento: ['M7 3h10v18H7z', 'M12 7v10', 'M9 14l3 3 3-3'],
  grabar: ['M12 5a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M12 9.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z'],
  shape: ['M3 4h9v7H3z', 'M17 20a4 4 0 1 0 0-8a4 4 0 1 0 0 8z', 'M4 20l6-6'],
  brush: ['M4 20c3 0 5-1 6-4', 'M10 16l9-11a1.5 1.5 0 0 0-2-2L7 13', 'M7 13l3 3'],
  text: ['M5 6V4h14v2', 'M12 4v16', 'M9 20h6'],
  mosaic: ['M4 4h16v16H4z', 'M4 12h16', 'M12 4v16', 'M4 4h8v8H4z', 'M12 12h8v8h-8z'],
  eraser: ['M8 20h12', 'M5 15l9-9a2 2 0 0 1 3 0l3 3a2 2 0 0 1 0 3l-8 8H9z', 'M9 11l6 6'],
  deshacer: ['M9 14L4 9l5-5', 'M4 9h10a6 6 0 0 1 0 12h-3'],
  ai: ['M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z', 'M19 15l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z'],
  capas: ['M12 3l9 5-9 5-9-5 9-5z', 'M3 13l9 5 9-5', 'M3 17.5l9 5 9-5'],
  rehacer: ['M15 14l5-5-5-5', 'M20 9H10a6 6 0 0 0 0 12h3'],
};

const herramientasBarra: { h: Herramienta; etiqueta: string }[] = [
  { h: 'shape', etiqueta: 'Formas' },
  { h: 'brush', etiqueta: 'Pincel' },
  { h: 'text', etiqueta: 'Texto' },
  { h: 'mosaic', etiqueta: 'Mosaico' },
  { h: 'eraser', etiqueta: 'Borrador' },
];

function Trazo({ nombre }: { nombre: string }): JSX.Element {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {trazos[nombre].map((d, i) => (
        <path key={i} d={d} />
      ))}
    </svg>
  );
}

// A button's title: its label, then " · " and the shortcut when it has one.
export const tituloBoton = (etiqueta: string, atajo?: string) => (atajo ? etiqueta + ' · ' + textoAtajo(atajo) : etiqueta);

interface ElementoCaja {
  etiqueta: string;
  icono: string;
  accion: () => void;
}

export function Barra({ herramientas: hb, sel, vista, limites: l, ocupado, acciones }: Props) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  const disparador = useRef<HTMLButtonElement>(null);
  const [ancho, setAncho] = useState<number | undefined>(undefined);
  const [menuAbierto, setMenuAbierto] = useState(false);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const medir = () => setAncho(el.offsetWidth);
    medir();
    const obs = new ResizeObserver(medir);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);

  useEffect(() => {
    if (ocupado) setMenuAbierto(false);
  }, [ocupado]);

  const zonaCaja = useRef<HTMLDivElement>(null);
  useEmergente(menuAbierto, () => setMenuAbierto(false), zonaCaja, disparador);

  const pos = colocarVertical(sel, l);
  const centro = centroBarra(sel, vista, l, ancho);
  const top = pos.flipped ? pos.top - alturaBarra : pos.top;
  const abajo = menusAbajo(pos, l, 'toolbox');
  const selectoresAbajo = menusAbajo(pos, l, 'picker');

  const elementos: ElementoCaja[] = [
    { etiqueta: 'Extraer texto', icono: 'texto', accion: acciones.texto },
    { etiqueta: 'Captura con desplazamiento', icono: 'desplazamiento', accion: acciones.desplazamiento },
    { etiqueta: 'Separar capas', icono: 'capas', accion: acciones.capas },
    { etiqueta: 'Grabar pantalla', icono: 'grabar', accion: acciones.grabar },
  ];

  const detener = (e: Event) => e.stopPropagation();
  const boton = (nombre: string, etiqueta: string, accion: () => void, atajo?: string, clase = '', deshabilitado = ocupado) => (
    <button
      type="button"
      class={'boton-barra ' + clase}
      data-boton={nombre}
      title={tituloBoton(t(etiqueta), atajo)}
      aria-label={t(etiqueta)}
      disabled={deshabilitado}
      onClick={accion}
    >
      <Trazo nombre={nombre} />
    </button>
  );

  return (
    <div
      ref={ref}
      class="barra"
      role="toolbar"
      data-flipped={pos.flipped ? 'true' : 'false'}
      style={{ top: top + 'px', left: centro - (ancho ?? 0) / 2 + 'px', height: alturaBarra + 'px', visibility: ancho === undefined ? 'hidden' : undefined }}
      onPointerDown={detener}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="grupo-herramientas" role="group">
        {herramientasBarra.map(({ h, etiqueta }) => (
          <button
            key={h}
            type="button"
            class={'boton-barra' + (hb.activa === h ? ' activo' : '')}
            data-herramienta={h}
            title={t(etiqueta)}
            aria-label={t(etiqueta)}
            aria-pressed={hb.activa === h}
            disabled={ocupado}
            onClick={() => hb.alElegir(h)}
          >
            <Trazo nombre={h} />
          </button>
        ))}
        <span class="separador" />
        {boton('deshacer', 'Deshacer', hb.alDeshacer, 'CmdOrCtrl+Z', '', ocupado || !hb.puedeDeshacer)}
        {boton('rehacer', 'Rehacer', hb.alRehacer, 'CmdOrCtrl+Y', '', ocupado || !hb.puedeRehacer)}
      </div>
      <span class="separador" />
      <div class="grupo-ai">
        <button
          type="button"
          class="boton-barra boton-ai"
          data-boton="ai"
          title={t('AI 整理')}
          disabled={ocupado}
          onClick={acciones.ai}
        >
          <Trazo nombre="ai" />
          <span>{t('AI 整理')}</span>
        </button>
        <button
          type="button"
          class="boton-barra boton-ai boton-coleccion"
          data-boton="coleccion"
          title={t('Organizar varias imágenes')}
          disabled={ocupado}
          onClick={acciones.coleccion}
        >
          <Trazo nombre="capas" />
          <span>{t('Organizar varias imágenes')}</span>
        </button>
        <SelectorProporcion deshabilitado={ocupado} abajo={selectoresAbajo} />
        <SelectorEstilo deshabilitado={ocupado} abajo={selectoresAbajo} />
      </div>
      <span class="separador" />
      <div class="grupo-caja" ref={zonaCaja}>
        <button
          ref={disparador}
          type="button"
          class={'boton-barra' + (menuAbierto ? ' abierto' : '')}
          data-boton="caja"
          title={t('Caja de herramientas')}
          aria-label={t('Caja de herramientas')}
          aria-haspopup="menu"
          aria-expanded={menuAbierto}
          disabled={ocupado}
          onClick={() => setMenuAbierto((a) => !a)}
        >
          <Trazo nombre="caja" />
        </button>
        {menuAbierto && (
          <div class={'menu-flotante ' + (abajo ? 'abajo' : 'arriba')} role="menu">
            {elementos.map((el) => (
              <button
                key={el.etiqueta}
                type="button"
                role="menuitem"
                class="menu-elemento"
                disabled={ocupado}
                onClick={() => {
                  setMenuAbierto(false);
                  el.accion();
                }}
              >
                <Trazo nombre={el.icono} />
                <span>{t(el.etiqueta)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      <span class="separador" />
      {boton('cancelar', 'Cancelar', acciones.cancelar, 'Esc', 'rojo', false)}
      {boton('guardar', 'Guardar', acciones.guardar, 'CmdOrCtrl+S')}
      {boton('fijar', 'Fijar arriba', acciones.fijar, undefined, 'girado')}
      {boton('copiar', 'Copiar', acciones.copiar, 'Enter', 'azul')}
    </div>
  );
}
