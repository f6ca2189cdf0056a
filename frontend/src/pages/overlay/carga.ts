// The overlay's payload and the frozen picture: fetch it as PNG (the
// uncompressed bitmap once as fallback), decode it into an image element that
// is shown as it is, and copy it into a canvas for colour reads afterwards.
import { cronoMarca, freezeBytes, freezePng } from '../../shared/ipc';
import type { Rect, Settings } from '../../shared/types';
import type { Monitor, VentanaEnPantalla } from './geometria';

export interface OverlayPayload {
  monitor: Monitor;
  workArea?: Rect | null;
  generation: number;
  windows: VentanaEnPantalla[];
  settings: Settings;
  screenNumber: number;
  screenCount: number;
  lastRegion?: Rect | null;
}

export function textoError(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

async function bytesCongelados(id: number, vigente: () => boolean): Promise<ArrayBuffer | null> {
  try {
    const png = await freezePng(id);
    if (!(png instanceof ArrayBuffer) || png.byteLength === 0) throw new Error('el PNG ha llegado vacio');
    return png;
  } catch {
    console.warn('el PNG del congelado ha fallado, se pide sin comprimir');
    if (!vigente()) return null;
    return freezeBytes(id);
  }
}

// The frozen picture of display `id`, decoded and ready to paint; null when
// a newer load took over meanwhile. The image element decodes off the page's
// main thread and is shown as it is, so nothing is copied before it shows.
export async function imagenCongelada(id: number, vigente: () => boolean): Promise<HTMLImageElement | null> {
  const bytes = await bytesCongelados(id, vigente);
  if (!bytes || !vigente()) return null;
  cronoMarca('js-bytes-' + id);
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const imagen = new Image();
    imagen.decoding = 'async';
    imagen.draggable = false;
    imagen.alt = '';
    imagen.src = url;
    await imagen.decode();
    return vigente() ? imagen : null;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// A canvas of the picture's own size holding its pixels, for colour reads,
// the magnifier and the mosaic preview.
export function lienzoDe(imagen: HTMLImageElement): HTMLCanvasElement {
  const lienzo = document.createElement('canvas');
  lienzo.width = imagen.naturalWidth;
  lienzo.height = imagen.naturalHeight;
  const ctx = lienzo.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('canvas unavailable');
  ctx.drawImage(imagen, 0, 0);
  return lienzo;
}
