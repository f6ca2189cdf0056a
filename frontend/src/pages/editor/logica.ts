// The editor's rules without the page: crop, output size with the aspect
// lock and the pixel cap, the request sent to export_media, the size
// estimate, the preview fit, the annotations made by the tools and the
// Escape ladder.
import type { Anotacion } from '../../shared/types';

// The annotation palette and the highlight colour (the same values as the
// overlay's annotation tools).
export const paleta = ['#ef4444', '#0a9bff', '#22c55e', '#fbbf24', '#111827'];
export const colorResaltado = '#fbbf24';

export type Herramienta = 'arrow' | 'box' | 'text' | 'highlight' | 'step' | 'blur';
export const herramientas: { clave: string; tipo: Herramienta; titulo: string }[] = [
  { clave: '1', tipo: 'arrow', titulo: 'Flecha' },
  { clave: '2', tipo: 'box', titulo: 'Rectángulo' },
  { clave: '3', tipo: 'text', titulo: 'Texto' },
  { clave: '4', tipo: 'highlight', titulo: 'Resaltar' },
  { clave: '5', tipo: 'step', titulo: 'Paso numerado' },
  { clave: '6', tipo: 'blur', titulo: 'Tapar datos' },
];

export type Fondo = 'blanco' | 'negro' | 'gris' | 'atardecer' | 'menta';
export const fondos: { nombre: Fondo; etiqueta: string; muestra: string }[] = [
  { nombre: 'blanco', etiqueta: 'Blanco', muestra: '#ffffff' },
  { nombre: 'negro', etiqueta: 'Negro', muestra: '#121214' },
  { nombre: 'gris', etiqueta: 'Gris', muestra: '#e8e8ea' },
  { nombre: 'atardecer', etiqueta: 'Atardecer', muestra: 'linear-gradient(135deg, #5874f5, #a855d9)' },
  { nombre: 'menta', etiqueta: 'Menta', muestra: 'linear-gradient(135deg, #22c598, #3884e8)' },
];

export interface Recorte {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}
export interface Punto {
  x: number;
  y: number;
}
export interface Tamano {
  width: number;
  height: number;
}

export const LADO_MAX = 99999;
export const MARGEN_MAX = 160;
// The native export refuses outputs (frame included) above this many pixels.
export const PIXELES_MAX = 100_000_000;

const fraccion = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));

export function normalizarRecorte(a: Punto, b: Punto): Recorte {
  return {
    x1: fraccion(Math.min(a.x, b.x)),
    y1: fraccion(Math.min(a.y, b.y)),
    x2: fraccion(Math.max(a.x, b.x)),
    y2: fraccion(Math.max(a.y, b.y)),
  };
}

// What a crop drag leaves: the crop, or null when it is too small or covers
// (almost) the whole image.
export function recorteDeArrastre(a: Punto, b: Punto): Recorte | null {
  const c = normalizarRecorte(a, b);
  const w = c.x2 - c.x1;
  const h = c.y2 - c.y1;
  if (!(w > 0.01 && h > 0.01)) return null;
  if (w >= 0.995 && h >= 0.995) return null;
  return c;
}

// The crop's size in pixels of the base (region) size.
export function tamanoRecorte(c: Recorte, base: Tamano): Tamano {
  return {
    width: Math.max(2, Math.round((c.x2 - c.x1) * base.width)),
    height: Math.max(2, Math.round((c.y2 - c.y1) * base.height)),
  };
}

export function tamanoBase(region: Tamano, recorte: Recorte | null): Tamano {
  return recorte ? tamanoRecorte(recorte, region) : { width: region.width, height: region.height };
}

export function limitarLado(v: number): number {
  if (!Number.isFinite(v)) return 1;
  return Math.min(LADO_MAX, Math.max(1, Math.round(v)));
}

// The exported image with its frame, as the native frame makes it.
export function tamanoFinal(t: Tamano, margen: number): Tamano {
  if (margen <= 0) return { width: t.width, height: t.height };
  return { width: t.width + 2 * margen + (t.width % 2), height: t.height + 2 * margen + (t.height % 2) };
}

export function dentroDelLimite(t: Tamano, margen: number): boolean {
  const f = tamanoFinal(t, margen);
  return f.width * f.height <= PIXELES_MAX;
}

// Shrinks the size, keeping its proportion, until the framed output fits the
// pixel cap; a size that fits comes back unchanged.
export function ajustarAlLimite(t: Tamano, margen: number): Tamano {
  if (dentroDelLimite(t, margen)) return t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    const c = { width: Math.max(1, Math.floor(t.width * mid)), height: Math.max(1, Math.floor(t.height * mid)) };
    if (dentroDelLimite(c, margen)) lo = mid;
    else hi = mid;
  }
  return { width: Math.max(1, Math.floor(t.width * lo)), height: Math.max(1, Math.floor(t.height * lo)) };
}

// A typed width or height: clamped, the other side following the base's
// proportion when the lock is on, then fitted under the pixel cap.
export function cambiarLado(
  eje: 'width' | 'height',
  valor: number,
  actual: Tamano,
  base: Tamano,
  bloqueo: boolean,
  margen: number,
): Tamano {
  const v = limitarLado(valor);
  let out: Tamano = { ...actual, [eje]: v };
  if (bloqueo && base.width > 0 && base.height > 0) {
    const ratio = base.width / base.height;
    if (eje === 'width') out = { width: v, height: Math.min(LADO_MAX, Math.max(2, Math.round(v / ratio))) };
    else out = { width: Math.min(LADO_MAX, Math.max(2, Math.round(v * ratio))), height: v };
  }
  return ajustarAlLimite(out, margen);
}

export function porcentaje(base: Tamano, p: number): Tamano {
  return { width: Math.max(1, Math.round((base.width * p) / 100)), height: Math.max(1, Math.round((base.height * p) / 100)) };
}

export interface Panel {
  formato: 'png' | 'jpg';
  calidad: number;
  tamano: Tamano;
  margen: number;
  fondo: Fondo;
  sombra: boolean;
  carpeta: string;
}

// The ExportRequest, keys in the order export_media documents.
export function peticion(
  sesion: string,
  panel: Panel,
  anotaciones: Anotacion[],
  recorte: Recorte | null,
  destino: { archivo?: string | null; portapapeles?: boolean } = {},
): Record<string, unknown> {
  return {
    sessionId: sesion,
    format: panel.formato,
    width: Math.round(panel.tamano.width),
    height: Math.round(panel.tamano.height),
    quality: Math.min(100, Math.max(10, Math.round(panel.calidad))),
    margin: Math.min(MARGEN_MAX, Math.max(0, Math.round(panel.margen))),
    background: panel.fondo,
    shadow: panel.sombra,
    annotations: anotaciones,
    crop: recorte,
    destination: panel.carpeta.trim() === '' ? null : panel.carpeta,
    file: destino.archivo ?? null,
    copyToClipboard: destino.portapapeles ?? false,
  };
}

export function estimacion(formato: 'png' | 'jpg', t: Tamano, margen: number, calidad: number): number {
  const w = t.width + 2 * margen;
  const h = t.height + 2 * margen;
  return formato === 'png' ? w * h * 3 * 0.35 : w * h * (calidad / 100) * 0.15;
}

// The preview's size inside the free area (16 px kept clear on every side).
export function ajusteVista(area: Tamano, region: Tamano): Tamano {
  const libreW = Math.max(0, area.width - 32);
  const libreH = Math.max(0, area.height - 32);
  if (region.width <= 0 || region.height <= 0) return { width: 1, height: 1 };
  const escala = Math.min(libreW / region.width, libreH / region.height);
  return { width: Math.max(1, Math.round(region.width * escala)), height: Math.max(1, Math.round(region.height * escala)) };
}

export function puntoEnImagen(cliente: Punto, caja: { left: number; top: number; width: number; height: number }): Punto {
  if (caja.width <= 0 || caja.height <= 0) return { x: 0, y: 0 };
  return { x: fraccion((cliente.x - caja.left) / caja.width), y: fraccion((cliente.y - caja.top) / caja.height) };
}

function marca(kind: string, a: Punto, b: Punto, color: string, text = ''): Anotacion {
  return { kind, x1: a.x, y1: a.y, x2: b.x, y2: b.y, color, text } as Anotacion;
}

// A click of the text or step tool; null when it adds nothing.
export function anotacionDeClic(tipo: Herramienta, p: Punto, color: string, texto: string, existentes: Anotacion[]): Anotacion | null {
  if (tipo === 'text') return texto.trim() === '' ? null : marca('text', p, p, color, texto);
  if (tipo === 'step') return marca('step', p, p, color, String(existentes.filter((a) => a.kind === 'step').length + 1));
  return null;
}

// A drag of the arrow, box, highlight or blur tool; null when it spans 0.01
// of the image or less in both directions.
export function anotacionDeArrastre(tipo: Herramienta, a: Punto, b: Punto, color: string): Anotacion | null {
  if (tipo === 'text' || tipo === 'step') return null;
  if (!(Math.abs(b.x - a.x) > 0.01 || Math.abs(b.y - a.y) > 0.01)) return null;
  return marca(tipo, a, b, tipo === 'highlight' ? colorResaltado : color);
}

export type PasoEscape = 'salir-recorte' | 'soltar-herramienta' | 'cerrar';
export function pasoEscape(modoRecorte: boolean, herramienta: Herramienta | null): PasoEscape {
  if (modoRecorte) return 'salir-recorte';
  if (herramienta) return 'soltar-herramienta';
  return 'cerrar';
}

// The image's address through the asset protocol; null when none can be made.
export function direccionImagen(ruta: string | null | undefined): string | null {
  if (!ruta || !ruta.startsWith('/')) return null;
  return 'asset://localhost' + ruta.split('/').map(encodeURIComponent).join('/');
}
