// The marks handed to the native side with a region action: only those that
// can be seen, each text drawn (wrapped and turned) into a PNG of image
// pixels and sent as a `text_image` over its rotated bounds.
import type { Anotacion } from '../../shared/types';
import { visibles, type Marca } from './anotaciones';
import type { Caja } from './geometria';

export const errorTexto = 'Unable to render screenshot text';

// Lines of `texto` filled character by character up to `limite` wide; an
// overlong line is cut at its last blank (not its first character; the blank
// goes) or, without one, before the character that did not fit.
export function envolver(texto: string, limite: number, medir: (s: string) => number): string[] {
  const out: string[] = [];
  for (const linea of texto.split('\n')) {
    let actual = '';
    for (const ch of Array.from(linea)) {
      const prueba = actual + ch;
      if (actual !== '' && medir(prueba) > limite) {
        const blanco = Math.max(actual.lastIndexOf(' '), actual.lastIndexOf('\t'));
        if (blanco > 0) {
          out.push(actual.slice(0, blanco));
          actual = actual.slice(blanco + 1) + ch;
        } else {
          out.push(actual);
          actual = ch;
        }
      } else actual = prueba;
    }
    out.push(actual);
  }
  return out;
}

// The bounds of a w × h box turned by `grados`.
export function limitesGirados(w: number, h: number, grados: number): { W: number; H: number } {
  const a = (grados * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  return { W: w * c + h * s, H: w * s + h * c };
}

// What draws the texts: a canvas of the given size in image pixels.
export type CrearLienzo = (w: number, h: number) => HTMLCanvasElement;

const lienzoDePagina: CrearLienzo = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

export function fuenteDePagina(): string {
  if (typeof document === 'undefined' || !document.body) return 'sans-serif';
  return getComputedStyle(document.body).fontFamily || 'sans-serif';
}

function textoAImagen(m: Marca, sel: Caja, escala: number, crear: CrearLienzo, fuente: string): Anotacion {
  const w = (m.x2 - m.x1) * sel.width;
  const h = (m.y2 - m.y1) * sel.height;
  const rot = m.rotation ?? 0;
  const th = (rot * Math.PI) / 180;
  const { W, H } = limitesGirados(w, h, rot);
  // cos 90° is 6e-17, not 0: that noise must not add a pixel.
  const techo = (v: number) => Math.max(1, Math.ceil(v - 1e-9));
  const lienzo = crear(techo(W * escala), techo(H * escala));
  const ctx = lienzo.getContext('2d');
  if (!ctx) throw new Error(errorTexto);
  const size = m.size ?? 24;
  ctx.scale(escala, escala);
  ctx.translate(W / 2, H / 2);
  ctx.rotate(th);
  ctx.translate(-w / 2, -h / 2);
  ctx.beginPath();
  ctx.rect(0, 0, w, h);
  ctx.clip();
  ctx.font = `${size}px ${fuente}`;
  ctx.fillStyle = m.color;
  ctx.textBaseline = 'top';
  const lineas = envolver(m.text, Math.max(1, w - 8), (s) => ctx.measureText(s).width);
  lineas.forEach((l, i) => ctx.fillText(l, 4, 4 + size * 0.1 + i * size * 1.2));
  const cx = (m.x1 + m.x2) / 2;
  const cy = (m.y1 + m.y2) / 2;
  const mw = W / sel.width / 2;
  const mh = H / sel.height / 2;
  const r: Record<string, unknown> = {
    kind: 'text_image',
    x1: cx - mw,
    y1: cy - mh,
    x2: cx + mw,
    y2: cy + mh,
    color: m.color,
    text: lienzo.toDataURL('image/png'),
    points: m.points ?? [],
    rotation: 0,
  };
  if (m.size !== undefined) r.size = m.size;
  return r as unknown as Anotacion;
}

// The list sent with `capture_still`, `submit_ai_task` and `collection_next`;
// `escala` is the picture's pixels per page pixel.
// Throws "Unable to render screenshot text" when a text cannot be drawn.
export function paraExportar(
  lista: Marca[],
  sel: Caja,
  escala: number,
  crear: CrearLienzo = lienzoDePagina,
  fuente: string = fuenteDePagina(),
): Anotacion[] {
  const out: Anotacion[] = [];
  for (const m of visibles(lista)) {
    const w = (m.x2 - m.x1) * sel.width;
    const h = (m.y2 - m.y1) * sel.height;
    if (m.kind === 'text' && w > 0 && h > 0) {
      out.push(textoAImagen(m, sel, escala, crear, fuente));
      continue;
    }
    const r: Record<string, unknown> = {
      kind: m.kind,
      x1: m.x1,
      y1: m.y1,
      x2: m.x2,
      y2: m.y2,
      color: m.color,
      text: m.text,
      points: m.points ?? [],
    };
    // Widths are drawn in page pixels; the rasteriser reads image pixels.
    if (m.size !== undefined) r.size = m.size * escala;
    out.push(r as unknown as Anotacion);
  }
  return out;
}
