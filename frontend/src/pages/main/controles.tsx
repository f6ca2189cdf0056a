// The small controls every settings section is built from: card, row with its
// explanation bubble, switch, segmented control, select and row button.
import type { ComponentChildren, JSX } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { Icono } from '../iconos';
import { colocarBurbuja, colocarLista } from './colocar';

export function movimientoReducido(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Floating pieces live at the end of the body: a card's blurred backdrop
// would otherwise become the frame of their fixed position.
export function Capa({ children }: { children: ComponentChildren }) {
  return createPortal(<div class="capa-flotante">{children}</div>, document.body);
}

export function Tarjeta(props: { titulo?: string; tour?: string; children: ComponentChildren }) {
  return (
    <section class="tarjeta" data-tour={props.tour}>
      {props.titulo && <h2 class="tarjeta-titulo">{props.titulo}</h2>}
      <div class="tarjeta-panel">{props.children}</div>
    </section>
  );
}

export type Tono = 'normal' | 'warn' | 'ok' | 'error';

function Burbuja({ ancla, texto }: { ancla: HTMLElement; texto: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = ancla.getBoundingClientRect();
    setPos(
      colocarBurbuja(
        { top: r.top, left: r.left, width: r.width, height: r.height },
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [ancla, texto]);
  return (
    <div
      ref={ref}
      class="burbuja"
      role="tooltip"
      style={pos ? { top: `${pos.top}px`, left: `${pos.left}px` } : { visibility: 'hidden', top: '0', left: '0' }}
    >
      {texto}
    </div>
  );
}

export function Fila(props: {
  icono: string;
  etiqueta: string;
  explicacion?: string;
  pista?: string;
  tono?: Tono;
  apilada?: boolean;
  children?: ComponentChildren;
}) {
  const t = useT();
  const boton = useRef<HTMLButtonElement>(null);
  const [burbuja, setBurbuja] = useState(false);
  const icono = <Icono nombre={props.icono} tam={18} />;
  return (
    <div class={'fila' + (props.apilada ? ' fila-apilada' : '')}>
      <div class="fila-cabeza">
        {props.explicacion ? (
          <button
            ref={boton}
            type="button"
            class="fila-icono fila-icono-boton"
            aria-label={t('Qué hace este ajuste')}
            onPointerEnter={() => setBurbuja(true)}
            onPointerLeave={() => setBurbuja(false)}
            onFocus={() => setBurbuja(true)}
            onBlur={() => setBurbuja(false)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') setBurbuja(false);
            }}
          >
            {icono}
          </button>
        ) : (
          <span class="fila-icono">{icono}</span>
        )}
        <div class="fila-textos">
          <div class="fila-etiqueta">{props.etiqueta}</div>
          {props.pista && <div class={'fila-pista tono-' + (props.tono ?? 'normal')}>{props.pista}</div>}
        </div>
        {!props.apilada && <div class="fila-control">{props.children}</div>}
      </div>
      {props.apilada && <div class="fila-control-apilado">{props.children}</div>}
      {burbuja && props.explicacion && boton.current && (
        <Capa>
          <Burbuja ancla={boton.current} texto={props.explicacion} />
        </Capa>
      )}
    </div>
  );
}

export function Interruptor(props: { activo: boolean; etiqueta: string; onCambio: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class={'interruptor' + (props.activo ? ' encendido' : '')}
      aria-checked={props.activo}
      aria-label={props.etiqueta}
      onClick={() => props.onCambio(!props.activo)}
    >
      <span class="interruptor-bola" />
    </button>
  );
}

export function Segmentado<V extends string | number>(props: {
  valor: V;
  opciones: { valor: V; etiqueta: string }[];
  etiqueta?: string;
  onCambio: (v: V) => void;
}) {
  const i = Math.max(
    0,
    props.opciones.findIndex((o) => o.valor === props.valor),
  );
  const n = props.opciones.length;
  return (
    <div class="segmentado" role="group" aria-label={props.etiqueta} style={{ '--n': String(n) }}>
      <span class="segmentado-pastilla" style={{ transform: `translateX(${i * 100}%)`, width: `calc((100% - 6px) / ${n})` }} />
      {props.opciones.map((o) => (
        <button
          key={String(o.valor)}
          type="button"
          class={'segmento' + (o.valor === props.valor ? ' elegido' : '')}
          aria-pressed={o.valor === props.valor}
          data-valor={String(o.valor)}
          onClick={() => props.onCambio(o.valor)}
        >
          {o.etiqueta}
        </button>
      ))}
    </div>
  );
}

export function Selector<V extends string>(props: {
  valor: V;
  opciones: { valor: V; etiqueta: string }[];
  etiqueta: string;
  onCambio: (v: V) => void;
}) {
  const boton = useRef<HTMLButtonElement>(null);
  const lista = useRef<HTMLDivElement>(null);
  const [abierto, setAbierto] = useState(false);
  const [cerrando, setCerrando] = useState(false);
  const [resaltado, setResaltado] = useState(0);
  const [pos, setPos] = useState<{ top: number; left: number; width: number; maxHeight: number } | null>(null);
  const actual = props.opciones.find((o) => o.valor === props.valor);
  const indiceActual = Math.max(
    0,
    props.opciones.findIndex((o) => o.valor === props.valor),
  );

  const abrir = () => {
    setResaltado(indiceActual);
    setCerrando(false);
    setPos(null);
    setAbierto(true);
  };
  const cerrar = (foco: boolean) => {
    setAbierto(false);
    setCerrando(false);
    if (foco) boton.current?.focus();
  };
  const elegir = (i: number) => {
    const o = props.opciones[i];
    if (!o) return;
    props.onCambio(o.valor);
    if (movimientoReducido()) cerrar(true);
    else {
      setCerrando(true);
      setTimeout(() => cerrar(true), 150);
    }
  };

  useLayoutEffect(() => {
    if (!abierto || !boton.current || !lista.current) return;
    const r = boton.current.getBoundingClientRect();
    setPos(
      colocarLista(
        { top: r.top, left: r.left, width: r.width, height: r.height },
        lista.current.scrollHeight,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
    lista.current.focus();
  }, [abierto]);

  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: PointerEvent) => {
      const n = e.target as Node;
      if (boton.current?.contains(n) || lista.current?.contains(n)) return;
      cerrar(false);
    };
    const redimensionar = () => cerrar(false);
    document.addEventListener('pointerdown', fuera, true);
    window.addEventListener('resize', redimensionar);
    return () => {
      document.removeEventListener('pointerdown', fuera, true);
      window.removeEventListener('resize', redimensionar);
    };
  }, [abierto]);

  const teclaLista = (e: KeyboardEvent) => {
    const n = props.opciones.length;
    switch (e.key) {
      case 'ArrowDown':
        setResaltado((h) => (h + 1) % n);
        break;
      case 'ArrowUp':
        setResaltado((h) => (h - 1 + n) % n);
        break;
      case 'Home':
        setResaltado(0);
        break;
      case 'End':
        setResaltado(n - 1);
        break;
      case 'Enter':
      case ' ':
        elegir(resaltado);
        break;
      case 'Escape':
        cerrar(true);
        break;
      case 'Tab':
        cerrar(false);
        return;
      default:
        return;
    }
    e.preventDefault();
  };

  return (
    <>
      <button
        ref={boton}
        type="button"
        class="selector"
        aria-haspopup="listbox"
        aria-expanded={abierto}
        aria-label={props.etiqueta}
        onClick={() => (abierto ? cerrar(false) : abrir())}
        onKeyDown={(e) => {
          if (!abierto && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            abrir();
          }
        }}
      >
        <span>{actual?.etiqueta ?? props.valor}</span>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M2 3.5l3 3 3-3" fill="none" stroke="currentColor" stroke-width="1.4" />
        </svg>
      </button>
      {abierto && (
        <Capa>
        <div
          ref={lista}
          class={'lista' + (cerrando ? ' lista-cerrando' : '')}
          role="listbox"
          tabIndex={-1}
          aria-label={props.etiqueta}
          aria-activedescendant={`opcion-${props.etiqueta}-${resaltado}`}
          onKeyDown={teclaLista}
          style={
            pos
              ? { top: `${pos.top}px`, left: `${pos.left}px`, width: `${pos.width}px`, maxHeight: `${pos.maxHeight}px` }
              : { visibility: 'hidden', top: '0', left: '0' }
          }
        >
          {props.opciones.map((o, i) => (
            <div
              key={o.valor}
              id={`opcion-${props.etiqueta}-${i}`}
              role="option"
              class={'opcion' + (i === resaltado ? ' resaltada' : '')}
              aria-selected={o.valor === props.valor}
              data-valor={o.valor}
              onPointerEnter={() => setResaltado(i)}
              onClick={() => elegir(i)}
            >
              {o.etiqueta}
              {o.valor === props.valor && <Icono nombre="checkmark" tam={14} />}
            </div>
          ))}
        </div>
        </Capa>
      )}
    </>
  );
}

export function BotonFila(props: JSX.ButtonHTMLAttributes<HTMLButtonElement> & { peligro?: boolean }) {
  const { peligro, class: clase, ...resto } = props;
  return <button type="button" {...resto} class={'boton-fila' + (peligro ? ' peligro' : '') + (clase ? ' ' + clase : '')} />;
}
