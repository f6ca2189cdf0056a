import { describe, expect, it } from 'vitest';
import { setIdioma, t as traducir } from '../../../shared/ipc';
import {
  argumentoCapa,
  claveTarea,
  desplazarTira,
  elegida,
  indiceCapa,
  nombreCapa,
  seleccionTras,
  teclaCapa,
  textoEscenario,
  tipoImagen,
  type AiTask,
} from './tareas';

function tarea(cambios: Partial<AiTask> = {}): AiTask {
  return {
    id: 'a',
    ownerId: null,
    status: 'completed',
    createdAt: '2026-12-16T08:00:00Z',
    updatedAt: '2026-12-16T08:00:00Z',
    originalPath: '/o/1.png',
    originalPaths: ['/o/1.png'],
    multiImage: false,
    outputRatio: 'auto',
    promptProfile: '',
    outputLanguage: 'es',
    resultPath: '/r.png',
    error: null,
    attempt: 1,
    remoteJobId: null,
    recoverable: false,
    pendingRegeneration: false,
    layerDecomposition: false,
    layers: [],
    ...cambios,
  };
}

const capa = (zIndex: number, name: string) => ({ index: zIndex, zIndex, name, description: '', width: 1, height: 1, boundingBox: null, path: `/l/${zIndex}.png` });

describe('selection', () => {
  const l = [tarea({ id: 'a' }), tarea({ id: 'b' })];
  it.each([
    ['b', 'b'],
    ['gone', 'a'],
    [null, 'a'],
  ])('after a load, %s selects %s', (id, quiere) => {
    expect(seleccionTras(l, id)).toBe(quiere);
  });
  it('an empty list selects nothing', () => {
    expect(seleccionTras([], 'a')).toBeNull();
    expect(elegida([], 'a')).toBeNull();
  });
});

describe('layers', () => {
  const t = tarea({ layerDecomposition: true, layers: [capa(0, 'fondo'), capa(3, ''), capa(5, 'texto')] });

  it('keeps the chosen layer only for the same key and in range', () => {
    expect(indiceCapa(t, { clave: claveTarea(t), indice: 2 })).toBe(2);
    expect(indiceCapa(t, { clave: claveTarea(t), indice: 3 })).toBe(-1);
    // A retry raises the attempt: the choice falls back to the original.
    expect(indiceCapa({ ...t, attempt: 2 }, { clave: claveTarea(t), indice: 2 })).toBe(-1);
    expect(indiceCapa(t, null)).toBe(-1);
  });

  it('sends a layer only for layer tasks, −1 included', () => {
    expect(argumentoCapa(t, -1)).toBe(-1);
    expect(argumentoCapa(tarea(), -1)).toBeUndefined();
  });

  // Our own names follow the language; the service's names stay as sent,
  // even one that happens to be one of our texts.
  it.each([
    ['es', ['Imagen original', 'Fondo', 'Capa 3', 'Fondo']],
    ['en', ['Original image', 'Background', 'Layer 3', 'Fondo']],
    ['zh-CN', ['原图', '底图', '图层 3', 'Fondo']],
  ] as const)('layer names in %s', (idioma, nombres) => {
    setIdioma(idioma);
    const conNombre = { ...t, layers: [capa(0, ''), capa(3, ''), capa(5, 'Fondo')] };
    expect([-1, 0, 1, 2].map((i) => nombreCapa(conNombre, i, traducir))).toEqual(nombres);
  });

  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 2, 2],
    ['ArrowUp', 0, -1],
    ['ArrowUp', -1, -1],
    ['Home', 2, -1],
    ['End', -1, 2],
    ['a', 1, null],
  ])('%s from %i goes to %s', (k, desde, a) => {
    expect(teclaCapa(k, desde, 3)).toBe(a);
  });
});

describe('stage text', () => {
  it.each([
    [null, 'Todavía no hay tareas'],
    [tarea({ status: 'processing', layerDecomposition: true }), 'Separando capas…'],
    [tarea({ status: 'processing', error: 'viejo' }), 'Entendiendo la captura y reorganizándola…'],
    [tarea({ status: 'failed', error: '任务不存在', resultPath: null }), '任务不存在'],
    [tarea({ status: 'failed', resultPath: null }), 'No hay ningún resultado que mostrar'],
    [tarea(), 'Cargando la imagen local…'],
  ])('%#', (t, texto) => {
    expect(textoEscenario(t)).toBe(texto);
  });
});

describe('recent strip wheel', () => {
  const tira = { scrollLeft: 100, scrollWidth: 1000, clientWidth: 400 };
  it.each([
    [{ deltaX: 0, deltaY: 50, deltaMode: 0, ctrlKey: false }, 150],
    [{ deltaX: -30, deltaY: 10, deltaMode: 0, ctrlKey: false }, 70],
    [{ deltaX: 0, deltaY: 3, deltaMode: 1, ctrlKey: false }, 196],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2, ctrlKey: false }, 500],
    [{ deltaX: 0, deltaY: 9, deltaMode: 2, ctrlKey: false }, 600],
    [{ deltaX: 0, deltaY: -500, deltaMode: 0, ctrlKey: false }, 0],
    [{ deltaX: 0, deltaY: 50, deltaMode: 0, ctrlKey: true }, null],
  ])('%o → %s', (rueda, quiere) => {
    expect(desplazarTira(rueda, tira)).toBe(quiere);
  });
  it('leaves the wheel to the page when the strip does not overflow', () => {
    expect(desplazarTira({ deltaX: 0, deltaY: 50, deltaMode: 0, ctrlKey: false }, { scrollLeft: 0, scrollWidth: 400, clientWidth: 400 })).toBeNull();
  });
});

it('labels JPEG results by their bytes', () => {
  expect(tipoImagen(new Uint8Array([0xff, 0xd8, 0xff, 0xe0]))).toBe('image/jpeg');
  expect(tipoImagen(new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer)).toBe('image/png');
});
