// The overlay's payload and the frozen picture: drawn into a canvas from
// shared memory when the application handed it over so, else loaded as PNG by
// its address, in horizontal bands decoded side by side (then the whole PNG
// by address, then fetched whole, then the uncompressed bitmap, as
// fallbacks), into image elements that are shown as they are, and copied into
// a canvas for colour reads afterwards.
import { cronoMarca, freezeBytes, freezePng } from '../../shared/ipc';
import type { Rect, Settings } from '../../shared/types';
import type { Monitor, VentanaEnPantalla } from './geometria';
import { hayMemoriaCompartida, lienzoDePixeles, pixelesDe } from './pixeles';

// What shows the frozen picture: its bands as images, or one canvas.
export type Cuadro = HTMLImageElement | HTMLCanvasElement;

export interface OverlayPayload {
  monitor: Monitor;
  workArea?: Rect | null;
  generation: number;
  windows: VentanaEnPantalla[];
  settings: Settings;
  screenNumber: number;
  screenCount: number;
  lastRegion?: Rect | null;
  // The picture comes in shared memory as well (overlay-pixels).
  sharedPixels?: boolean;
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

// How many bands the native side cuts each frozen PNG into.
export const FRANJAS = 8;

// The frozen PNG of display `id` (or its band `band`) by its address: the
// image element reads it and decodes it off the page's main thread. Read with
// CORS, so that a canvas it is drawn into stays readable.
async function imagenPorDireccion(id: number, band?: number): Promise<HTMLImageElement> {
  const imagen = imagenNueva();
  imagen.crossOrigin = 'anonymous';
  const args = band === undefined ? { monitorId: id } : { monitorId: id, band };
  imagen.src = 'ipc://localhost/freeze_png?args=' + encodeURIComponent(JSON.stringify(args));
  await imagen.decode();
  return imagen;
}

// Every band of the picture, each one decoding while the next arrives.
function franjasPorDireccion(id: number): Promise<HTMLImageElement[]> {
  return Promise.all(Array.from({ length: FRANJAS }, (_, k) => imagenPorDireccion(id, k)));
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

// How long a page waits for a picture said to be in shared memory before it
// asks for the PNG instead.
const ESPERA_COMPARTIDA_MS = 2000;

// The picture from shared memory in a canvas; null when it did not come or
// could not be drawn.
async function lienzoCompartido(id: number, generacion: number): Promise<HTMLCanvasElement | null> {
  const pixeles = await pixelesDe(id, generacion, ESPERA_COMPARTIDA_MS);
  if (!pixeles) {
    console.warn('el congelado no ha llegado en memoria compartida, se pide en PNG');
    return null;
  }
  try {
    return lienzoDePixeles(pixeles);
  } catch (e) {
    console.warn('el congelado compartido no se ha podido pintar, se pide en PNG', e);
    return null;
  }
}

// The frozen picture of display `id`, ready to paint: one canvas when capture
// `compartida` handed it over in shared memory, else its PNG bands decoded,
// from top to bottom (one image when a fallback loaded it whole); null when a
// newer load took over meanwhile. What it gives is shown as it is, so nothing
// is copied before it shows.
export async function imagenCongelada(id: number, vigente: () => boolean, compartida?: number): Promise<Cuadro[] | null> {
  if (compartida !== undefined && hayMemoriaCompartida()) {
    const lienzo = await lienzoCompartido(id, compartida);
    if (!vigente()) return null;
    if (lienzo) {
      cronoMarca('js-bytes-' + id);
      return [lienzo];
    }
  }
  let imagenes: HTMLImageElement[] | null;
  try {
    imagenes = await franjasPorDireccion(id);
  } catch {
    if (!vigente()) return null;
    try {
      imagenes = [await imagenPorDireccion(id)];
    } catch {
      console.warn('el congelado no ha cargado por su direccion, se pide entero');
      if (!vigente()) return null;
      const imagen = await imagenPorBytes(id, vigente);
      imagenes = imagen ? [imagen] : null;
    }
  }
  if (!imagenes || !vigente()) return null;
  cronoMarca('js-bytes-' + id);
  return imagenes;
}

const anchoDe = (c: Cuadro) => ('naturalWidth' in c ? c.naturalWidth : c.width);
const altoDe = (c: Cuadro) => ('naturalHeight' in c ? c.naturalHeight : c.height);

// The picture's size in its own pixels.
export function tamanoDe(imagenes: Cuadro[]): { width: number; height: number } {
  return {
    width: imagenes[0] ? anchoDe(imagenes[0]) : 0,
    height: imagenes.reduce((h, i) => h + altoDe(i), 0),
  };
}

// Lays the bands out one under the other over the whole of `caja`.
export function colocar(caja: HTMLElement, imagenes: Cuadro[]) {
  const { height } = tamanoDe(imagenes);
  let arriba = 0;
  for (const imagen of imagenes) {
    imagen.style.top = (100 * arriba) / Math.max(1, height) + '%';
    imagen.style.height = (100 * altoDe(imagen)) / Math.max(1, height) + '%';
    arriba += altoDe(imagen);
  }
  caja.replaceChildren(...imagenes);
}

// A canvas of the picture's own size holding its pixels, for colour reads,
// the magnifier and the mosaic preview: the picture's own when it is one.
export function lienzoDe(imagenes: Cuadro[]): HTMLCanvasElement {
  const [primero] = imagenes;
  if (imagenes.length === 1 && primero && !('naturalWidth' in primero)) return primero;
  const lienzo = document.createElement('canvas');
  const { width, height } = tamanoDe(imagenes);
  lienzo.width = width;
  lienzo.height = height;
  const ctx = lienzo.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('canvas unavailable');
  let arriba = 0;
  for (const imagen of imagenes) {
    ctx.drawImage(imagen, 0, arriba);
    arriba += altoDe(imagen);
  }
  return lienzo;
}
