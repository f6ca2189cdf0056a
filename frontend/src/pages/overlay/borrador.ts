// The eraser: whether one segment of its path (page pixels, origin at the
// selection's top-left) touches a mark, with the eraser radius r and half the
// mark's size as tolerance where the outline is thin.
import type { Marca, Punto } from './anotaciones';
import type { Caja } from './geometria';

type Seg = [Punto, Punto];

function distPuntoSegmento(p: Punto, a: Punto, b: Punto): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const l2 = dx * dx + dy * dy;
  const t = l2 === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

const orient = (a: Punto, b: Punto, c: Punto) => Math.sign((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
const enRango = (a: Punto, b: Punto, c: Punto) =>
  Math.min(a.x, b.x) <= c.x && c.x <= Math.max(a.x, b.x) && Math.min(a.y, b.y) <= c.y && c.y <= Math.max(a.y, b.y);

// Whether two segments cross or touch.
export function seCruzan([a, b]: Seg, [c, d]: Seg): boolean {
  const o1 = orient(a, b, c);
  const o2 = orient(a, b, d);
  const o3 = orient(c, d, a);
  const o4 = orient(c, d, b);
  if (o1 !== o2 && o3 !== o4) return true;
  return (o1 === 0 && enRango(a, b, c)) || (o2 === 0 && enRango(a, b, d)) || (o3 === 0 && enRango(c, d, a)) || (o4 === 0 && enRango(c, d, b));
}

export function distanciaSegmentos(s: Seg, q: Seg): number {
  if (seCruzan(s, q)) return 0;
  return Math.min(
    distPuntoSegmento(s[0], q[0], q[1]),
    distPuntoSegmento(s[1], q[0], q[1]),
    distPuntoSegmento(q[0], s[0], s[1]),
    distPuntoSegmento(q[1], s[0], s[1]),
  );
}

interface Rect {
  l: number;
  t: number;
  r: number;
  b: number;
}

const dentro = (p: Punto, c: Rect) => p.x >= c.l && p.x <= c.r && p.y >= c.t && p.y <= c.b;

function bordes(c: Rect): Seg[] {
  const nw = { x: c.l, y: c.t };
  const ne = { x: c.r, y: c.t };
  const se = { x: c.r, y: c.b };
  const sw = { x: c.l, y: c.b };
  return [
    [nw, ne],
    [ne, se],
    [se, sw],
    [sw, nw],
  ];
}

const cerca = (s: Seg, segs: Seg[], d: number) => segs.some((q) => distanciaSegmentos(s, q) <= d);

// An end inside the rectangle, or within d of one of its edges.
const tocaArea = (s: Seg, c: Rect, d: number) => dentro(s[0], c) || dentro(s[1], c) || cerca(s, bordes(c), d);

function caja(m: Marca, sel: Caja): Rect {
  const xa = m.x1 * sel.width;
  const xb = m.x2 * sel.width;
  const ya = m.y1 * sel.height;
  const yb = m.y2 * sel.height;
  return { l: Math.min(xa, xb), r: Math.max(xa, xb), t: Math.min(ya, yb), b: Math.max(ya, yb) };
}

function polilinea(pts: Punto[]): Seg[] {
  if (pts.length === 1) return [[pts[0], pts[0]]];
  const out: Seg[] = [];
  for (let i = 1; i < pts.length; i++) out.push([pts[i - 1], pts[i]]);
  return out;
}

// The 128 segments around an ellipse or a rounded box.
function contorno(m: Marca, sel: Caja): Seg[] {
  const c = caja(m, sel);
  const w = c.r - c.l;
  const h = c.b - c.t;
  const cx = (c.l + c.r) / 2;
  const cy = (c.t + c.b) / 2;
  const rx = Math.min(0.025 * sel.width, w / 2);
  const ry = Math.min(0.025 * sel.height, h / 2);
  const pts: Punto[] = [];
  for (let k = 0; k <= 128; k++) {
    const th = (k / 128) * 2 * Math.PI;
    const co = Math.cos(th);
    const si = Math.sin(th);
    if (m.kind === 'ellipse') pts.push({ x: cx + (w / 2) * co, y: cy + (h / 2) * si });
    else pts.push({ x: cx + Math.sign(co) * (w / 2 - rx) + rx * co, y: cy + Math.sign(si) * (h / 2 - ry) + ry * si });
  }
  return polilinea(pts);
}

// The shaft and the two head strokes of an arrow, the head from the tip back
// at the shaft angle ± π/7, max(22, size·5) thousandths of the selection long.
export function trazosFlecha(m: Marca, sel: Caja): Seg[] {
  const u = (x: number, y: number): Punto => ({ x: (x * sel.width) / 1000, y: (y * sel.height) / 1000 });
  const x1 = m.x1 * 1000;
  const y1 = m.y1 * 1000;
  const x2 = m.x2 * 1000;
  const y2 = m.y2 * 1000;
  const phi = Math.atan2(y2 - y1, x2 - x1);
  const largo = Math.max(22, (m.size ?? 4) * 5);
  const punta = u(x2, y2);
  const out: Seg[] = [[u(x1, y1), punta]];
  for (const d of [-Math.PI / 7, Math.PI / 7]) out.push([punta, u(x2 - largo * Math.cos(phi + d), y2 - largo * Math.sin(phi + d))]);
  return out;
}

function girar(p: Punto, cx: number, cy: number, grados: number): Punto {
  const a = (grados * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const dx = p.x - cx;
  const dy = p.y - cy;
  return { x: cx + dx * c - dy * s, y: cy + dx * s + dy * c };
}

export function toca(m: Marca, s: Seg, r: number, sel: Caja): boolean {
  const t = (m.size ?? 4) / 2;
  const enPx = (p: Punto): Punto => ({ x: p.x * sel.width, y: p.y * sel.height });
  switch (m.kind) {
    case 'text':
    case 'text_image': {
      const c = caja(m, sel);
      const cx = (c.l + c.r) / 2;
      const cy = (c.t + c.b) / 2;
      const rot = m.rotation ?? 0;
      const g: Seg = [girar(s[0], cx, cy, -rot), girar(s[1], cx, cy, -rot)];
      return tocaArea(g, c, r);
    }
    case 'mosaic_box':
    case 'blur':
    case 'highlight':
      return tocaArea(s, caja(m, sel), r);
    case 'box':
      return cerca(s, bordes(caja(m, sel)), r + t);
    case 'ellipse':
    case 'rounded_box':
      return cerca(s, contorno(m, sel), r + t);
    case 'line':
      return cerca(s, [[enPx({ x: m.x1, y: m.y1 }), enPx({ x: m.x2, y: m.y2 })]], r + t);
    case 'arrow':
      return cerca(s, trazosFlecha(m, sel), r + t);
  }
  if (m.points && m.points.length > 0) {
    const pts = m.points.map(enPx);
    if (m.kind === 'mosaic') {
      const lado = (m.size ?? 20) / 2;
      return pts.some((p) => tocaArea(s, { l: p.x - lado, r: p.x + lado, t: p.y - lado, b: p.y + lado }, r));
    }
    if (m.kind === 'brush') return cerca(s, polilinea(pts), r + t);
  }
  return tocaArea(s, caja(m, sel), r + t);
}

// What an eraser segment leaves of a list.
export function borrar(lista: Marca[], s: Seg, r: number, sel: Caja): Marca[] {
  const out = lista.filter((m) => !toca(m, s, r, sel));
  return out.length === lista.length ? lista : out;
}
