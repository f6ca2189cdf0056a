// The overlay's payload and the frozen picture: load it as PNG by its address
// (fetched whole, then the uncompressed bitmap, as fallbacks), decode it into
// an image element that is shown as it is, and copy it into a canvas for
// colour reads afterwards.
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

function imagenNueva(): HTMLImageElement {
  const imagen = new Image();
  imagen.decoding = 'async';
  imagen.draggable = false;
  imagen.alt = '';
  return imagen;
}

// The frozen PNG of display `id` by its address: the image element reads it
// and decodes it as it arrives, off the page's main thread. Read with CORS,
// so that a canvas it is drawn into stays readable.
async function imagenPorDireccion(id: number): Promise<HTMLImageElement> {
  const imagen = imagenNueva();
  imagen.crossOrigin = 'anonymous';
  imagen.src = 'ipc://localhost/freeze_png?args=' + encodeURIComponent(JSON.stringify({ monitorId: id }));
  await imagen.decode();
  return imagen;
}

// The same picture fetched whole (the uncompressed bitmap once as fallback)
// and decoded from memory.
async function imagenPorBytes(id: number, vigente: () => boolean): Promise<HTMLImageElement | null> {
  const bytes = await bytesCongelados(id, vigente);
  if (!bytes || !vigente()) return null;
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const imagen = imagenNueva();
    imagen.src = url;
    await imagen.decode();
    return imagen;
  } finally {
    URL.revokeObjectURL(url);
  }
}

// The frozen picture of display `id`, decoded and ready to paint; null when
// a newer load took over meanwhile. The image element is shown as it is, so
// nothing is copied before it shows.
export async function imagenCongelada(id: number, vigente: () => boolean): Promise<HTMLImageElement | null> {
  let imagen: HTMLImageElement | null;
  try {
    imagen = await imagenPorDireccion(id);
  } catch {
    console.warn('el congelado no ha cargado por su direccion, se pide entero');
    if (!vigente()) return null;
    imagen = await imagenPorBytes(id, vigente);
  }
  if (!imagen || !vigente()) return null;
  cronoMarca('js-bytes-' + id);
  return imagen;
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
