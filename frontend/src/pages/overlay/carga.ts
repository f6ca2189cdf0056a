// The overlay's payload and the frozen picture: fetch it as PNG (the
// uncompressed bitmap once as fallback) and decode it into a canvas.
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

// The frozen picture of display `id` in a canvas of its own size; null when
// a newer load took over meanwhile.
export async function lienzoCongelado(id: number, vigente: () => boolean): Promise<HTMLCanvasElement | null> {
  const bytes = await bytesCongelados(id, vigente);
  if (!bytes || !vigente()) return null;
  cronoMarca('js-bytes-' + id);
  const mapa = await createImageBitmap(new Blob([bytes]));
  try {
    if (!vigente()) return null;
    const lienzo = document.createElement('canvas');
    lienzo.width = mapa.width;
    lienzo.height = mapa.height;
    const ctx = lienzo.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('canvas unavailable');
    ctx.drawImage(mapa, 0, 0);
    return lienzo;
  } finally {
    mapa.close();
  }
}
