// The in-place text editor of the text tool: a bordered, rotated box at the
// text's place with its text area, edge strips to move it, corners to resize
// it, a rotate button above it and a delete button just off its top-right
// corner (each moved to the other side of the box when the screen has no
// room for it there).
// Key presses inside it never reach the page.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import type { Marca } from './anotaciones';
import { capturar } from './arrastre';
import { autoTamano, escalarTexto, moverMarca, rotacionHacia, type Esquina } from './dibujo';
import type { Caja } from './geometria';

interface Props {
  marca: Marca;
  texto: string;
  sel: Caja;
  color: string;
  size: number;
  alTexto: (t: string) => void;
  alCaja: (m: Marca) => void;
  alConfirmar: () => void;
  alAbandonar: () => void;
  alBorrar: () => void;
  alFinEscala: (size: number) => void;
}

const bordes = ['top', 'bottom', 'left', 'right'] as const;

// Accessible names of the edge strips and the corners (through the translator).
const moverPor: Record<(typeof bordes)[number], string> = {
  top: 'Mover el texto por arriba',
  bottom: 'Mover el texto por abajo',
  left: 'Mover el texto por la izquierda',
  right: 'Mover el texto por la derecha',
};

// The rotate button's centre from the box's top (or bottom) edge, and the
// delete button's from the corner on each axis, clear of the corner square.
const DISTANCIA_GIRO = 36;
const RADIO_GIRO = 12;
const DISTANCIA_BORRAR = 17;
const RADIO_BORRAR = 9;

type Pantalla = { width: number; height: number };
export type Rincon = 'ne' | 'se' | 'nw' | 'sw';

// Whether a control of radius r, at (u, v) from the box's centre in the box's
// turned frame, lies wholly on the screen.
function cabe(marca: Marca, sel: Caja, pantalla: Pantalla, u: number, v: number, r: number): boolean {
  const w = (marca.x2 - marca.x1) * sel.width;
  const h = (marca.y2 - marca.y1) * sel.height;
  const cx = sel.x + marca.x1 * sel.width + w / 2;
  const cy = sel.y + marca.y1 * sel.height + h / 2;
  const a = ((marca.rotation ?? 0) * Math.PI) / 180;
  const x = cx + u * Math.cos(a) - v * Math.sin(a);
  const y = cy + u * Math.sin(a) + v * Math.cos(a);
  return x >= r && y >= r && x <= pantalla.width - r && y <= pantalla.height - r;
}

// The rotate button goes below the box when above it would leave the screen.
export function giroAbajo(marca: Marca, sel: Caja, pantalla: Pantalla): boolean {
  const h = (marca.y2 - marca.y1) * sel.height;
  return !cabe(marca, sel, pantalla, 0, -(h / 2 + DISTANCIA_GIRO), RADIO_GIRO);
}

// The corner the delete button sits off: the top-right one when it fits.
export function rinconBorrar(marca: Marca, sel: Caja, pantalla: Pantalla): Rincon {
  const u = ((marca.x2 - marca.x1) * sel.width) / 2 + DISTANCIA_BORRAR;
  const v = ((marca.y2 - marca.y1) * sel.height) / 2 + DISTANCIA_BORRAR;
  const rincones: [Rincon, number, number][] = [
    ['ne', u, -v],
    ['se', u, v],
    ['nw', -u, -v],
    ['sw', -u, v],
  ];
  return (rincones.find(([, x, y]) => cabe(marca, sel, pantalla, x, y, RADIO_BORRAR)) ?? rincones[0])[0];
}
const esquinas: Esquina[] = ['nw', 'ne', 'sw', 'se'];
const escalarPor: Record<Esquina, string> = {
  nw: 'Cambiar el tamaño del texto por arriba a la izquierda',
  ne: 'Cambiar el tamaño del texto por arriba a la derecha',
  sw: 'Cambiar el tamaño del texto por abajo a la izquierda',
  se: 'Cambiar el tamaño del texto por abajo a la derecha',
};

export function EditorTexto(p: Props) {
  const t = useT();
  const area = useRef<HTMLTextAreaElement>(null);
  const caja = useRef<HTMLDivElement>(null);
  const escalando = useRef(false);
  const { marca, sel } = p;
  // The tool's size, except while a corner drag is changing it.
  const size = escalando.current ? (marca.size ?? p.size) : p.size;

  useLayoutEffect(() => {
    area.current?.focus();
  }, []);

  // Auto size after every change of the text or the type size.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const m = autoTamano(marca, sel, size, el.scrollHeight);
    if (m !== marca) p.alCaja(m);
  });

  function moverDesde(e: PointerEvent) {
    const base = marca;
    const ox = e.clientX;
    const oy = e.clientY;
    capturar(
      e,
      (ev) => p.alCaja(moverMarca(base, (ev.clientX - ox) / sel.width, (ev.clientY - oy) / sel.height)),
      (ok) => {
        if (!ok) p.alCaja(base);
        area.current?.focus();
      },
    );
  }

  function escalarDesde(esquina: Esquina, e: PointerEvent) {
    const base: Marca = { ...marca, size };
    const ox = e.clientX;
    const oy = e.clientY;
    let ultima = base;
    escalando.current = capturar(
      e,
      (ev) => {
        ultima = escalarTexto(base, esquina, ev.clientX - ox, ev.clientY - oy, sel);
        p.alCaja(ultima);
      },
      (ok) => {
        escalando.current = false;
        if (ok) p.alFinEscala(ultima.size ?? size);
        else p.alCaja(marca);
        area.current?.focus();
      },
    );
  }

  const pantalla = { width: window.innerWidth, height: window.innerHeight };
  const abajo = giroAbajo(marca, sel, pantalla);
  const rincon = rinconBorrar(marca, sel, pantalla);

  function girarDesde(e: PointerEvent) {
    const base = marca;
    // From below the box the pointer points at its bottom, not its top.
    const vuelta = abajo ? 180 : 0;
    const r = caja.current?.parentElement?.getBoundingClientRect();
    const cx = (r?.left ?? 0) + ((marca.x1 + marca.x2) / 2) * sel.width;
    const cy = (r?.top ?? 0) + ((marca.y1 + marca.y2) / 2) * sel.height;
    capturar(
      e,
      (ev) => {
        const r = rotacionHacia(cx, cy, ev.clientX, ev.clientY) + vuelta;
        p.alCaja({ ...base, rotation: r > 270 ? r - 360 : r });
      },
      (ok) => {
        if (!ok) p.alCaja(base);
        area.current?.focus();
      },
    );
  }

  function tecla(e: KeyboardEvent) {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      p.alConfirmar();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      p.alAbandonar();
    }
  }

  const estilo = {
    left: marca.x1 * sel.width + 'px',
    top: marca.y1 * sel.height + 'px',
    width: (marca.x2 - marca.x1) * sel.width + 'px',
    height: (marca.y2 - marca.y1) * sel.height + 'px',
    transform: `rotate(${marca.rotation ?? 0}deg)`,
  };

  return (
    <div
      ref={caja}
      class="editor-texto"
      style={estilo}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
      onKeyUp={(e) => e.stopPropagation()}
    >
      <textarea
        ref={area}
        class="editor-texto-area"
        aria-label={t('Contenido del texto')}
        value={p.texto}
        spellcheck={false}
        style={{ color: p.color, fontSize: size + 'px' }}
        onInput={(e) => p.alTexto((e.currentTarget as HTMLTextAreaElement).value)}
        onKeyDown={tecla}
      />
      {bordes.map((b) => (
        <span key={b} class={'texto-borde texto-borde-' + b} role="button" aria-label={t(moverPor[b])} onPointerDown={moverDesde} />
      ))}
      {esquinas.map((c) => (
        <span key={c} class={'texto-esquina texto-esquina-' + c} role="button" aria-label={t(escalarPor[c])} onPointerDown={(e) => escalarDesde(c, e)} />
      ))}
      <button type="button" class={'texto-girar' + (abajo ? ' abajo' : '')} aria-label={t('Girar el texto')} onPointerDown={girarDesde}>
        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
          <path d="M20 12a8 8 0 1 1-2.3-5.6" />
          <path d="M20 4v5h-5" />
        </svg>
      </button>
      <button
        type="button"
        class={'texto-borrar texto-borrar-' + rincon}
        aria-label={t('Eliminar el texto')}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          p.alBorrar();
        }}
      >
        <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" aria-hidden="true">
          <path d="M6 6l12 12" />
          <path d="M18 6L6 18" />
        </svg>
      </button>
    </div>
  );
}
