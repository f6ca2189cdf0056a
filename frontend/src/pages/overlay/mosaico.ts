// The mosaic preview: regions of the frozen picture reduced to a few cells
// (with smoothing) and enlarged back without it, on a canvas of the
// selection's size in image pixels.
import type { Marca } from './anotaciones';
import type { Caja } from './geometria';

// Cells of a `mosaic_box` of w × h image pixels, and of a brush square of side Y.
export function celdasCaja(w: number, h: number, escala: number): [number, number] {
  const c = Math.max(6, 12 * escala);
  return [Math.max(1, Math.round(w / c)), Math.max(1, Math.round(h / c))];
}
export function ladoPincel(size: number | undefined, escala: number): number {
  return Math.max(8, (size ?? 20) * escala);
}
export function celdasPincel(lado: number, escala: number): number {
  return Math.max(3, Math.round(lado / (6 * escala)));
}

export function pintarMosaicos(dst: HTMLCanvasElement, src: HTMLCanvasElement, sel: Caja, escala: number, marcas: Marca[]): void {
  const ctx = dst.getContext('2d');
  if (!ctx) return;
  ctx.clearRect(0, 0, dst.width, dst.height);
  const W = dst.width;
  const H = dst.height;
  const ox = sel.x * escala;
  const oy = sel.y * escala;
  const tmp = document.createElement('canvas');
  const tctx = tmp.getContext('2d');
  if (!tctx) return;
  const bloque = (x: number, y: number, w: number, h: number, cw: number, ch: number) => {
    if (w < 1 || h < 1) return;
    tmp.width = cw;
    tmp.height = ch;
    tctx.imageSmoothingEnabled = true;
    tctx.drawImage(src, ox + x, oy + y, w, h, 0, 0, cw, ch);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(tmp, 0, 0, cw, ch, x, y, w, h);
  };
  for (const m of marcas) {
    if (m.kind === 'mosaic_box') {
      const x = Math.min(m.x1, m.x2) * W;
      const y = Math.min(m.y1, m.y2) * H;
      const w = Math.abs(m.x2 - m.x1) * W;
      const h = Math.abs(m.y2 - m.y1) * H;
      const [cw, ch] = celdasCaja(w, h, escala);
      bloque(x, y, w, h, cw, ch);
    } else if (m.kind === 'mosaic' && m.points) {
      const Y = ladoPincel(m.size, escala);
      const n = celdasPincel(Y, escala);
      for (const p of m.points) bloque(p.x * W - Y / 2, p.y * H - Y / 2, Y, Y, n, n);
    }
  }
}
