// The AI task records as the main window gets them, and what the gallery
// derives from them: the selected task, results and layers, the texts of the
// states, and the sideways scroll of the recent strip.

export interface AiLayer {
  index: number;
  zIndex: number;
  name: string;
  description: string;
  width: number;
  height: number;
  boundingBox: unknown;
  path: string;
}

export interface AiTask {
  id: string;
  ownerId: string | null;
  status: string;
  createdAt: string;
  updatedAt: string;
  originalPath: string;
  originalPaths: string[];
  multiImage: boolean;
  outputRatio: string;
  promptProfile: string;
  outputLanguage: string;
  resultPath: string | null;
  error: string | null;
  attempt: number;
  remoteJobId: string | null;
  recoverable: boolean;
  pendingRegeneration: boolean;
  layerDecomposition: boolean;
  layers: AiLayer[];
  // Present (true) while a processing task still waits for a free worker.
  queued?: boolean;
}

// What every AI command answers while the build has no AI service.
export const noConfigurado = 'AI 整理尚未配置';

export const elegida = (tareas: AiTask[], id: string | null): AiTask | null =>
  tareas.find((t) => t.id === id) ?? tareas[0] ?? null;

// After a load: the selected id when that task is still there, else the first.
export const seleccionTras = (tareas: AiTask[], id: string | null): string | null =>
  id !== null && tareas.some((t) => t.id === id) ? id : (tareas[0]?.id ?? null);

export const tieneResultado = (t: AiTask | null): boolean => !!t && t.status === 'completed' && !!t.resultPath;

export const conCapas = (t: AiTask | null): boolean => tieneResultado(t) && !!t!.layerDecomposition;

// A retry gives a task a new attempt and result, and so a new key.
export const claveTarea = (t: AiTask) => JSON.stringify([t.id, t.attempt, t.resultPath]);

export interface CapaElegida {
  clave: string;
  indice: number;
}

// −1 is the original image; the stored index counts only for the same key.
export function indiceCapa(t: AiTask | null, c: CapaElegida | null): number {
  if (!t || !c || c.clave !== claveTarea(t) || c.indice >= t.layers.length) return -1;
  return c.indice;
}

export const argumentoCapa = (t: AiTask | null, indice: number): number | undefined =>
  t?.layerDecomposition ? indice : undefined;

// A layer's shown name: the service's own name as it is, else one of ours
// (the original, the background, "Capa {n}") through the translator.
export function nombreCapa(t: AiTask, indice: number, tr: Traductor): string {
  if (indice === -1) return tr('Imagen original');
  if (indice === 0) return tr('Fondo');
  const c = t.layers[indice];
  return c?.name ? c.name : tr('Capa {n}', { n: c?.zIndex ?? indice });
}

export type Estado = 'completed' | 'processing' | 'failed';

export const estadoDe = (t: AiTask): Estado =>
  t.status === 'completed' ? 'completed' : t.status === 'processing' ? 'processing' : 'failed';

// The gallery's texts below are keys of the translation tables; the
// translator turns them into the interface language.
export const textoEstado: Record<Estado, string> = { completed: 'Completada', processing: 'En curso', failed: 'Fallida' };

// The kind label of a tile.
export const etiquetaTipo = (t: AiTask) => (t.layerDecomposition ? 'Separación en capas' : t.multiImage ? 'Varias imágenes' : 'AI 整理');

// The stage's one text when it has no picture to show (a task's error is the
// native side's text, itself a key).
export function textoEscenario(t: AiTask | null): string {
  if (!t) return 'Todavía no hay tareas';
  if (t.status === 'processing') return t.layerDecomposition ? 'Separando capas…' : 'Entendiendo la captura y reorganizándola…';
  if (t.error) return t.error;
  return t.resultPath ? 'Cargando la imagen local…' : 'No hay ningún resultado que mostrar';
}

export type Traductor = (texto: string, valores?: Record<string, string | number>) => string;

// "{n} tareas" in the recent strip's line, singular for one.
export const cuentaTareas = (n: number, tr: Traductor) => tr(n === 1 ? '{n} tarea' : '{n} tareas', { n });

export function fechaLocal(texto: string): string {
  const d = new Date(texto);
  return Number.isNaN(d.getTime()) ? texto : d.toLocaleString();
}

// Arrow keys move the chosen layer between −1 and the last index; Home and
// End go to the ends. Any other key changes nothing (null).
export function teclaCapa(tecla: string, indice: number, cuantas: number): number | null {
  const ultima = cuantas - 1;
  if (tecla === 'ArrowDown') return Math.min(ultima, indice + 1);
  if (tecla === 'ArrowUp') return Math.max(-1, indice - 1);
  if (tecla === 'Home') return -1;
  if (tecla === 'End') return ultima;
  return null;
}

// The sideways offset of the strip after one wheel turn, or null when the
// wheel is left to the page (no overflow, or Control held).
export function desplazarTira(
  rueda: { deltaX: number; deltaY: number; deltaMode: number; ctrlKey: boolean },
  tira: { scrollLeft: number; scrollWidth: number; clientWidth: number },
): number | null {
  const maximo = tira.scrollWidth - tira.clientWidth;
  if (maximo <= 0 || rueda.ctrlKey) return null;
  const d = Math.abs(rueda.deltaX) > Math.abs(rueda.deltaY) ? rueda.deltaX : rueda.deltaY;
  const factor = rueda.deltaMode === 1 ? 32 : rueda.deltaMode === 2 ? tira.clientWidth : 1;
  return Math.min(maximo, Math.max(0, tira.scrollLeft + d * factor));
}

// A result is PNG or JPEG; the picture is labelled by what its bytes are.
export function tipoImagen(bytes: ArrayBuffer | Uint8Array): string {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff ? 'image/jpeg' : 'image/png';
}
