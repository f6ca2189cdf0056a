// The frozen picture handed over in shared memory: the page extension copies
// the application's shared RGBA bytes of the display into a buffer and
// delivers it as the overlay-pixels event, right after the payload that says
// to wait for it (either may come first). The last delivery is kept until the
// load it belongs to takes it.
import { listen } from '../../shared/ipc';
import { overlayPixels } from '../../shared/types';

export interface PixelesCompartidos {
  monitorId: number;
  generation: number;
  width: number;
  height: number;
  data: ArrayBuffer;
}

let guardados: PixelesCompartidos | null = null;
let esperando: ((p: PixelesCompartidos) => boolean) | null = null;

function valen(p: unknown): p is PixelesCompartidos {
  const x = p as PixelesCompartidos | null;
  return (
    !!x &&
    typeof x === 'object' &&
    Number.isInteger(x.width) &&
    Number.isInteger(x.height) &&
    x.width > 0 &&
    x.height > 0 &&
    x.data instanceof ArrayBuffer &&
    x.data.byteLength >= x.width * x.height * 4
  );
}

export function escucharPixeles(): () => void {
  return listen(overlayPixels, (p) => {
    if (!valen(p)) return;
    if (esperando?.(p)) return;
    guardados = p;
  });
}

// A picture delivered after its load gave up on it is let go of when the
// page parks, so that none waits between captures.
export function soltarPixeles() {
  guardados = null;
}

// Whether this page can be handed pictures in shared memory at all.
export function hayMemoriaCompartida(): boolean {
  return (globalThis as { __QUILMARK_SHARED__?: unknown }).__QUILMARK_SHARED__ === true;
}

// The picture of display `id` in capture `generation`, once delivered; null
// after `ms` without it, or when a later request took over.
export function pixelesDe(id: number, generation: number, ms: number): Promise<PixelesCompartidos | null> {
  const suyos = (p: PixelesCompartidos) => p.monitorId === id && p.generation === generation;
  const ya = guardados;
  guardados = null;
  if (ya && suyos(ya)) return Promise.resolve(ya);
  return new Promise((resolve) => {
    const propio = (p: PixelesCompartidos) => {
      if (!suyos(p)) return false;
      window.clearTimeout(plazo);
      esperando = null;
      resolve(p);
      return true;
    };
    const plazo = window.setTimeout(() => {
      if (esperando === propio) esperando = null;
      resolve(null);
    }, ms);
    esperando = propio;
  });
}

// A canvas of the picture's own size holding it: shown as the frozen display
// and read for colours and the magnifier.
export function lienzoDePixeles(p: PixelesCompartidos): HTMLCanvasElement {
  const lienzo = document.createElement('canvas');
  lienzo.width = p.width;
  lienzo.height = p.height;
  const ctx = lienzo.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('canvas unavailable');
  const bytes = new Uint8ClampedArray(p.data, 0, p.width * p.height * 4);
  ctx.putImageData(new ImageData(bytes, p.width, p.height), 0, 0);
  return lienzo;
}
