// The overlay page's state of one capture, kept in one object that every
// part of the page changes in place, and the small helpers they all share.
import { invoke } from '../../shared/ipc';
import { paleta, remapear, type Forma, type Herramienta, type ModoMosaico } from './anotaciones';
import { tamanoDe, type Cuadro, type OverlayPayload } from './carga';
import { esSeleccion, type Asa, type Caja, type FormatoColor, type Vista } from './geometria';
import * as historia from './historial';

export const colorFormatEvent = 'dornavel://color-format';

export type Arrastre =
  | { tipo: 'idle' }
  | { tipo: 'drawing'; ox: number; oy: number; candidato: Caja | null }
  | { tipo: 'moving'; grabX: number; grabY: number; base: Caja }
  | { tipo: 'resizing'; asa: Asa; base: Caja };

export const quieto: Arrastre = { tipo: 'idle' };

export class Estado {
  payload: OverlayPayload | null = null;
  imagenes: Cuadro[] | null = null;
  lienzo: HTMLCanvasElement | null = null;
  listo = false;
  sel: Caja | null = null;
  arrastre: Arrastre = quieto;
  puntero: { x: number; y: number } | null = null;
  color = '#000000';
  formato: FormatoColor = 'hex';
  copiado: string | null = null;
  pantallaEntera = false;
  conBarra = true;
  coleccion = { active: false, count: 0 };
  ocupado = false;
  // The capture generation already handed to AI from this page.
  generacionEnviada: number | null = null;
  error: string | null = null;
  errorArranque: string | null = null;
  herramienta: Herramienta | null = null;
  forma: Forma = 'box';
  modo: ModoMosaico = 'brush';
  colorMarca: string = paleta[0];
  tamano = 4;
  historial: historia.Historial = historia.vacio();
  seleccionada: number | null = null;
  // The last valid selection, from which the annotations are remapped.
  selPrevia: Caja | null = null;
  // The history before a size slide that is changing the selected shape.
  antesDeDeslizar: historia.Historial | null = null;
  carga = 0;
  // Out of sight between captures, holding nothing of the last one.
  aparcada = false;
}

// The state and the call that paints the page again after changing it.
export interface Pagina {
  s: Estado;
  pintar: () => void;
}

export const emitir = (event: string, payload: unknown) =>
  invoke<null>('plugin:event|emit', { event, payload }).catch(() => undefined);

export function vistaActual(): Vista {
  return { width: window.innerWidth, height: window.innerHeight };
}

// The picture's pixels per page pixel: its loaded size, else the display's scale.
export function escalaImagen(s: Estado, ancho: number): number {
  if (s.imagenes) return tamanoDe(s.imagenes).width / Math.max(1, ancho);
  return s.payload?.monitor?.scale || 1;
}

// When the selection changes from one valid rectangle to another, every
// list of the history follows it so that each mark keeps its place.
export function seguirSeleccion(s: Estado) {
  if (!esSeleccion(s.sel)) return;
  const o = s.selPrevia;
  const n = s.sel;
  if (o && (o.x !== n.x || o.y !== n.y || o.width !== n.width || o.height !== n.height))
    s.historial = historia.transformar(s.historial, (l) => remapear(l, o, n));
  s.selPrevia = { ...n };
}
