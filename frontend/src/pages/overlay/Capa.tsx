// The annotation layer over the selection: the preview of every mark (shapes
// and strokes as vectors, texts as boxes, mosaics painted from the frozen
// picture), the mark being drawn, the eraser, the handles of the last shape
// and the text editor. It takes the pointer only while a tool is active.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { esForma, type Forma, type Herramienta, type Marca, type ModoMosaico, type Punto } from './anotaciones';
import { capturar } from './arrastre';
import { borrar } from './borrador';
import { aFraccion, arrastrarAsa, asasDe, empezar, moverMarca, seConserva, seguir, textoNuevo, tipoDe, type AsaForma } from './dibujo';
import { EditorTexto } from './EditorTexto';
import type { Caja } from './geometria';
import { pintarMosaicos } from './mosaico';

export interface PropsCapa {
  sel: Caja;
  escala: number;
  lienzo: HTMLCanvasElement | null;
  herramienta: Herramienta | null;
  forma: Forma;
  modo: ModoMosaico;
  color: string;
  tamano: number;
  lista: Marca[];
  seleccionada: number | null;
  alAnadir: (m: Marca) => void;
  alActualizar: (i: number, m: Marca) => void;
  alQuitar: (i: number) => void;
  alReemplazar: (l: Marca[]) => void;
  alSeleccionar: (i: number | null) => void;
  alTamano: (n: number) => void;
}

interface Edicion {
  indice: number | null;
  marca: Marca;
  texto: string;
  // The text tool's colour and size as last shown: a tool change commits
  // with them, not with the next tool's settings.
  color: string;
  size: number;
}

interface Borrado {
  base: Marca[];
  quedan: Marca[];
  ultimo: Punto;
  r: number;
}

class EstadoCapa {
  enCurso: Marca | null = null;
  ultima: number | null = null;
  ajuste: { i: number; vista: Marca } | null = null;
  borrado: Borrado | null = null;
  cursor: Punto | null = null;
  edicion: Edicion | null = null;
  // The press that committed a text goes no further.
  pulsacionConfirmada: Event | null = null;
  clave = '';
}

// ---------------------------------------------------------------- vectors

function cabezaFlecha(m: Marca): string {
  const x1 = m.x1 * 1000;
  const y1 = m.y1 * 1000;
  const x2 = m.x2 * 1000;
  const y2 = m.y2 * 1000;
  const phi = Math.atan2(y2 - y1, x2 - x1);
  const largo = Math.max(22, (m.size ?? 4) * 5);
  const a = phi - Math.PI / 7;
  const b = phi + Math.PI / 7;
  return `${x2 - largo * Math.cos(a)},${y2 - largo * Math.sin(a)} ${x2},${y2} ${x2 - largo * Math.cos(b)},${y2 - largo * Math.sin(b)}`;
}

// The vector of a shape or brush stroke in the 0–1000 space; null for others.
function Figura({ m, trazo, color, extra }: { m: Marca; trazo: number; color: string; extra?: Record<string, unknown> }) {
  const comun = {
    fill: 'none',
    stroke: color,
    'stroke-width': trazo,
    'vector-effect': 'non-scaling-stroke',
    ...extra,
  };
  const x = Math.min(m.x1, m.x2) * 1000;
  const y = Math.min(m.y1, m.y2) * 1000;
  const w = Math.abs(m.x2 - m.x1) * 1000;
  const h = Math.abs(m.y2 - m.y1) * 1000;
  switch (m.kind) {
    case 'box':
      return <rect x={x} y={y} width={w} height={h} {...comun} />;
    case 'rounded_box':
      return <rect x={x} y={y} width={w} height={h} rx={25} ry={25} {...comun} />;
    case 'ellipse':
      return <ellipse cx={x + w / 2} cy={y + h / 2} rx={w / 2} ry={h / 2} {...comun} />;
    case 'line':
      return <line x1={m.x1 * 1000} y1={m.y1 * 1000} x2={m.x2 * 1000} y2={m.y2 * 1000} {...comun} />;
    case 'arrow':
      return (
        <g>
          <line x1={m.x1 * 1000} y1={m.y1 * 1000} x2={m.x2 * 1000} y2={m.y2 * 1000} {...comun} />
          <polyline points={cabezaFlecha(m)} stroke-linecap="round" stroke-linejoin="round" {...comun} />
        </g>
      );
    case 'brush': {
      const pts = (m.points ?? []).map((p) => `${p.x * 1000},${p.y * 1000}`);
      // A single point still shows as a dot.
      if (pts.length === 1) pts.push(pts[0]);
      return <polyline points={pts.join(' ')} stroke-linecap="round" stroke-linejoin="round" {...comun} />;
    }
  }
  return null;
}

const vectorial = (m: Marca) => esForma(m.kind) || m.kind === 'brush';

export function Capa(p: PropsCapa) {
  const s = useRef(new EstadoCapa()).current;
  const [, setTick] = useState(0);
  const pintar = () => setTick((n) => n + 1);
  const mosaico = useRef<HTMLCanvasElement>(null);
  const { sel, herramienta } = p;
  const activa = herramienta !== null;
  if (s.edicion && herramienta === 'text') {
    s.edicion.color = p.color;
    s.edicion.size = p.tamano;
  }

  const fraccion = (e: PointerEvent): Punto => aFraccion(e.clientX, e.clientY, sel);
  const relativo = (e: PointerEvent): Punto => ({ x: e.clientX - sel.x, y: e.clientY - sel.y });

  // ------------------------------------------------------------ texts

  function confirmar() {
    const ed = s.edicion;
    if (!ed) return;
    s.edicion = null;
    const m: Marca = { ...ed.marca, text: ed.texto, color: ed.color, size: ed.size };
    if (ed.texto.trim() === '') {
      if (ed.indice !== null) p.alQuitar(ed.indice);
    } else if (ed.indice === null) p.alAnadir(m);
    else p.alActualizar(ed.indice, m);
    pintar();
  }
  function abandonar() {
    s.edicion = null;
    pintar();
  }
  function borrarTexto() {
    const ed = s.edicion;
    s.edicion = null;
    if (ed && ed.indice !== null) p.alQuitar(ed.indice);
    pintar();
  }

  function abrirTexto(i: number, e: PointerEvent) {
    if (herramienta !== 'text' || e.button !== 0) return;
    e.stopPropagation();
    if (s.pulsacionConfirmada === e) return;
    confirmar();
    const m = p.lista[i];
    if (!m) return;
    s.edicion = { indice: i, marca: { ...m }, texto: m.text, color: m.color, size: m.size ?? 24 };
    p.alSeleccionar(i);
    pintar();
  }

  // The text being edited is committed when the tool changes, and by a press
  // anywhere outside the editor and the options panel.
  const confirmarRef = useRef(confirmar);
  confirmarRef.current = confirmar;
  useLayoutEffect(() => {
    if (herramienta !== 'text' && s.edicion) confirmarRef.current();
  }, [herramienta]);
  useEffect(() => {
    const fuera = (e: PointerEvent) => {
      if (!s.edicion) return;
      const el = e.target as Element | null;
      if (el && el.closest && (el.closest('.editor-texto') || el.closest('.panel-opciones'))) return;
      s.pulsacionConfirmada = e;
      confirmarRef.current();
    };
    window.addEventListener('pointerdown', fuera, true);
    return () => window.removeEventListener('pointerdown', fuera, true);
  }, []);

  // ------------------------------------------------------------ drawing

  function presionar(e: PointerEvent) {
    if (!activa || !herramienta) return;
    e.stopPropagation();
    if (e.button !== 0 || s.pulsacionConfirmada === e) return;
    e.preventDefault();
    const punto = fraccion(e);
    p.alSeleccionar(null);
    if (herramienta === 'text') {
      s.edicion = { indice: null, marca: textoNuevo(punto, sel, p.color, p.tamano), texto: '', color: p.color, size: p.tamano };
      pintar();
      return;
    }
    const el = e.currentTarget as HTMLElement;
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      /* synthetic pointer */
    }
    s.ultima = null;
    if (herramienta === 'eraser') {
      s.borrado = { base: p.lista, quedan: p.lista, ultimo: relativo(e), r: p.tamano / 2 };
    } else {
      s.enCurso = empezar(tipoDe(herramienta, p.forma, p.modo), punto, p.color, p.tamano);
    }
    pintar();
  }

  function mover(e: PointerEvent) {
    if (herramienta === 'eraser') s.cursor = relativo(e);
    if (s.enCurso) s.enCurso = seguir(s.enCurso, fraccion(e));
    else if (s.borrado) {
      const b = s.borrado;
      const q = relativo(e);
      b.quedan = borrar(b.quedan, [b.ultimo, q], b.r, sel);
      b.ultimo = q;
    } else if (herramienta !== 'eraser') return;
    pintar();
  }

  function soltar() {
    const m = s.enCurso;
    const b = s.borrado;
    s.enCurso = null;
    s.borrado = null;
    if (m && seConserva(m, sel)) {
      const i = p.lista.length;
      p.alAnadir(m);
      if (esForma(m.kind)) {
        s.ultima = i;
        p.alSeleccionar(i);
      }
    }
    if (b && b.quedan.length !== b.base.length) p.alReemplazar(b.quedan);
    pintar();
  }

  function cortar() {
    if (!s.enCurso && !s.borrado) return;
    s.enCurso = null;
    s.borrado = null;
    pintar();
  }

  // ------------------------------------------------------------ last shape

  const ajustable =
    herramienta === 'shape' && p.seleccionada !== null && p.seleccionada === s.ultima && !!p.lista[p.seleccionada] && esForma(p.lista[p.seleccionada].kind)
      ? p.seleccionada
      : null;

  function ajustar(e: PointerEvent, asa: AsaForma | null) {
    if (ajustable === null) return;
    const i = ajustable;
    const base = p.lista[i];
    const ox = e.clientX;
    const oy = e.clientY;
    capturar(
      e,
      (ev) => {
        const vista =
          asa === null ? moverMarca(base, (ev.clientX - ox) / sel.width, (ev.clientY - oy) / sel.height) : arrastrarAsa(base, asa, { x: (ev.clientX - sel.x) / sel.width, y: (ev.clientY - sel.y) / sel.height });
        s.ajuste = { i, vista };
        pintar();
      },
      (ok) => {
        const a = s.ajuste;
        s.ajuste = null;
        if (ok && a) p.alActualizar(a.i, a.vista);
        pintar();
      },
    );
  }

  // ------------------------------------------------------------ painting

  let mostradas: (Marca | null)[] = s.borrado ? s.borrado.quedan : p.lista;
  if (s.ajuste && !s.borrado) {
    const a = s.ajuste;
    mostradas = mostradas.map((m, i) => (i === a.i ? a.vista : m));
  }
  if (s.edicion && s.edicion.indice !== null && !s.borrado) {
    const k = s.edicion.indice;
    mostradas = mostradas.map((m, i) => (i === k ? null : m));
  }
  const conCurso = s.enCurso ? [...mostradas, s.enCurso] : mostradas;

  // Mosaics are painted again only when they or the selection changed.
  const mosaicos = conCurso.filter((m): m is Marca => !!m && (m.kind === 'mosaic' || m.kind === 'mosaic_box'));
  const anchoImg = Math.max(1, Math.round(sel.width * p.escala));
  const altoImg = Math.max(1, Math.round(sel.height * p.escala));
  useLayoutEffect(() => {
    const c = mosaico.current;
    if (!c || !p.lienzo) return;
    const clave = JSON.stringify([sel, p.escala, mosaicos]);
    if (clave === s.clave) return;
    s.clave = clave;
    c.width = anchoImg;
    c.height = altoImg;
    pintarMosaicos(c, p.lienzo, sel, p.escala, mosaicos);
  });

  const clase = 'capa' + (activa ? ' activa' : '') + (herramienta === 'eraser' ? ' borrando' : '');
  const en = s.enCurso;
  const seleccionada = ajustable !== null ? (s.ajuste?.vista ?? p.lista[ajustable]) : null;

  return (
    <div
      class={clase}
      onPointerDown={presionar}
      onPointerMove={mover}
      onPointerUp={soltar}
      onPointerCancel={cortar}
      onLostPointerCapture={cortar}
      onPointerLeave={() => {
        if (s.cursor) {
          s.cursor = null;
          pintar();
        }
      }}
    >
      <div class="capa-marcas">
        <canvas ref={mosaico} class="capa-mosaico" width={anchoImg} height={altoImg} />
        <svg class="capa-vector" viewBox="0 0 1000 1000" preserveAspectRatio="none">
          {conCurso.map((m, i) => (m && vectorial(m) ? <Figura key={i} m={m} trazo={m.size ?? 4} color={m.color} /> : null))}
          {seleccionada && (
            <g class="golpe-forma">
              <Figura
                m={seleccionada}
                trazo={(seleccionada.size ?? 4) + 12}
                color="transparent"
                extra={{ 'pointer-events': 'stroke', class: 'cuerpo-forma', onPointerDown: (e: PointerEvent) => ajustar(e, null) }}
              />
            </g>
          )}
        </svg>
        {conCurso.map((m, i) =>
          m && m.kind === 'text' ? (
            <div
              key={'t' + i}
              class={'texto-marca' + (herramienta === 'text' ? ' editable' : '')}
              style={{
                left: m.x1 * 100 + '%',
                top: m.y1 * 100 + '%',
                width: (m.x2 - m.x1) * 100 + '%',
                height: (m.y2 - m.y1) * 100 + '%',
                color: m.color,
                fontSize: (m.size ?? 24) + 'px',
                transform: `rotate(${m.rotation ?? 0}deg)`,
              }}
              onPointerDown={(e) => abrirTexto(i, e)}
            >
              {m.text}
            </div>
          ) : null,
        )}
        {en && en.kind === 'mosaic_box' && (
          <div
            class="contorno-mosaico"
            style={{
              left: Math.min(en.x1, en.x2) * 100 + '%',
              top: Math.min(en.y1, en.y2) * 100 + '%',
              width: Math.abs(en.x2 - en.x1) * 100 + '%',
              height: Math.abs(en.y2 - en.y1) * 100 + '%',
            }}
          />
        )}
      </div>
      {seleccionada &&
        asasDe(seleccionada).map((a) => (
          <span
            key={a.asa}
            class="asa-forma"
            role="button"
            aria-label={'调整形状 ' + a.asa}
            data-asa-forma={a.asa}
            style={{ left: a.x * 100 + '%', top: a.y * 100 + '%' }}
            onPointerDown={(e) => ajustar(e, a.asa)}
          />
        ))}
      {herramienta === 'eraser' && s.cursor && (
        <span class="cursor-borrador" style={{ left: s.cursor.x + 'px', top: s.cursor.y + 'px', width: p.tamano + 'px', height: p.tamano + 'px' }} />
      )}
      {s.edicion && herramienta === 'text' && (
        <EditorTexto
          marca={s.edicion.marca}
          texto={s.edicion.texto}
          sel={sel}
          color={p.color}
          size={p.tamano}
          alTexto={(t) => {
            if (s.edicion) s.edicion.texto = t;
            pintar();
          }}
          alCaja={(m) => {
            if (s.edicion) s.edicion.marca = m;
            pintar();
          }}
          alConfirmar={confirmar}
          alAbandonar={abandonar}
          alBorrar={borrarTexto}
          alFinEscala={(n) => p.alTamano(n)}
        />
      )}
    </div>
  );
}

