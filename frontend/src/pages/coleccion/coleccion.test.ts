import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collectionEvent, setIdioma } from '../../shared/ipc';
import { diferida, instalarPuente, type PuentePrueba } from '../../shared/puente-prueba';
import { comoEstado, useEstadoColeccion, type EstadoColeccion } from './estado';
import { PaginaColeccion } from './Pagina';

let raiz: HTMLElement;
let puente: PuentePrueba;

const vaciar = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(50);
  });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  raiz = document.createElement('div');
  document.body.append(raiz);
  setIdioma('es');
});
afterEach(() => {
  render(null, raiz);
  raiz.remove();
  vi.useRealTimers();
});

describe('collection-state hook', () => {
  let visto: EstadoColeccion[] = [];
  function Sonda() {
    visto.push(useEstadoColeccion());
    return null;
  }
  beforeEach(() => {
    visto = [];
  });

  it('takes the status answer when no event came first, then every event', async () => {
    puente = instalarPuente({ collection_status: { active: true, count: 3 } });
    act(() => render(h(Sonda, null), raiz));
    expect(visto.at(-1)).toEqual({ active: false, count: 0 });
    await vaciar();
    expect(visto.at(-1)).toEqual({ active: true, count: 3 });
    act(() => puente.emitir(collectionEvent, { active: true, count: 4 }));
    expect(visto.at(-1)).toEqual({ active: true, count: 4 });
    render(null, raiz);
    expect(puente.oyentes(collectionEvent)).toBe(0);
  });

  it('keeps an event that arrives before a late status answer', async () => {
    const tarde = diferida<unknown>();
    puente = instalarPuente({ collection_status: () => tarde.promesa });
    act(() => render(h(Sonda, null), raiz));
    await vaciar();
    act(() => puente.emitir(collectionEvent, { active: true, count: 2 }));
    tarde.resolver({ active: false, count: 0 });
    await vaciar();
    expect(visto.at(-1)).toEqual({ active: true, count: 2 });
  });

  it('ignores a failed status and payloads that are not a state', async () => {
    puente = instalarPuente({
      collection_status: () => {
        throw 'boom';
      },
    });
    act(() => render(h(Sonda, null), raiz));
    await vaciar();
    act(() => puente.emitir(collectionEvent, { active: 'yes', count: 1 }));
    expect(visto.at(-1)).toEqual({ active: false, count: 0 });
    expect([null, 3, { active: true }, { active: true, count: NaN }].map(comoEstado)).toEqual([null, null, null, null]);
  });
});

describe('collection page', () => {
  const boton = (clase: string) => raiz.querySelector<HTMLButtonElement>('.' + clase)!;

  async function abrir(estado: EstadoColeccion, respuestas: PuentePrueba['respuestas'] = {}) {
    puente = instalarPuente({ get_settings: { theme: 'claro', language: 'es' }, collection_status: estado, ...respuestas });
    act(() => render(h(PaginaColeccion, null), raiz));
    await vaciar();
  }

  it.each([
    ['10 images: no capture', { active: true, count: 10 }, { next: true, done: false }],
    ['no image: nothing to finish', { active: true, count: 0 }, { next: false, done: true }],
    ['not collecting: no capture', { active: false, count: 2 }, { next: true, done: false }],
    ['some images: both', { active: true, count: 9 }, { next: false, done: false }],
  ])('%s', async (_, estado, deshabilitado) => {
    await abrir(estado);
    expect(raiz.querySelector('.collection-count')!.textContent).toBe(`${estado.count} imágenes`);
    expect(boton('collection-next').disabled).toBe(deshabilitado.next);
    expect(boton('collection-done').disabled).toBe(deshabilitado.done);
    expect(boton('collection-exit').disabled).toBe(false);
  });

  it('runs one action at a time: a second click on "done" is ignored', async () => {
    const respuesta = diferida<unknown>();
    await abrir({ active: true, count: 2 }, { collection_done: () => respuesta.promesa });
    act(() => {
      boton('collection-done').click();
      boton('collection-done').click();
    });
    act(() => boton('collection-exit').click());
    expect(puente.de('collection_done')).toHaveLength(1);
    expect(puente.de('collection_exit')).toHaveLength(0);
    expect(boton('collection-exit').disabled).toBe(true);
    respuesta.resolver(null);
    await vaciar();
    expect(boton('collection-exit').disabled).toBe(false);
  });

  it('shows a failure translated, with the native text as tooltip, until the next action', async () => {
    const respuestas = {
      get_settings: { theme: 'claro', language: 'en' },
      collection_done: () => {
        throw '请先收集截图';
      },
    };
    await abrir({ active: true, count: 1 }, respuestas);
    act(() => boton('collection-done').click());
    await vaciar();
    const linea = raiz.querySelector<HTMLElement>('.coleccion-error')!;
    expect(linea.textContent).toBe('Collect a screenshot first');
    expect(linea.title).toBe('请先收集截图');
    act(() => boton('collection-next').click());
    expect(raiz.querySelector('.coleccion-error')).toBeNull();
    await vaciar();
    expect(puente.de('collection_resume')).toHaveLength(1);
  });

  it('reports ready two frames after the settings, even when they fail', async () => {
    const ajustes = diferida<unknown>();
    puente = instalarPuente({ get_settings: () => ajustes.promesa, collection_status: { active: true, count: 1 } });
    act(() => render(h(PaginaColeccion, null), raiz));
    await vaciar();
    expect(puente.de('collection_ready')).toHaveLength(0);
    ajustes.rechazar('sin ajustes');
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(16);
    });
    expect(puente.de('collection_ready')).toHaveLength(0);
    await vaciar();
    expect(puente.de('collection_ready')).toHaveLength(1);
    expect(raiz.querySelector('.coleccion-error')!.textContent).toBe('sin ajustes');
  });
});
