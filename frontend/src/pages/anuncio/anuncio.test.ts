import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { diferida, instalarPuente, type PuentePrueba } from '../../shared/puente-prueba';
import { Aviso, completionToastEvent } from './Aviso';
import { Despedida } from './despedida';
import { Destello, submissionFeedbackEvent } from './Destello';
import { esSecuencia } from './secuencia';

let raiz: HTMLElement;
let puente: PuentePrueba;
const microtareas = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const avanzar = (ms: number) =>
  act(async () => {
    await microtareas();
    await vi.advanceTimersByTimeAsync(ms);
    await microtareas();
  });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  raiz = document.createElement('div');
  document.body.append(raiz);
});
afterEach(() => {
  render(null, raiz);
  raiz.remove();
  vi.useRealTimers();
});

it('accepts only positive safe integers as sequence numbers', () => {
  expect([1, 7, Number.MAX_SAFE_INTEGER].every(esSecuencia)).toBe(true);
  expect([0, -1, 1.5, '3', null, NaN, Infinity, 2 ** 53].some(esSecuencia)).toBe(false);
});

describe('auto-dismiss timing', () => {
  function nueva(encima = false) {
    const saliendo: boolean[] = [];
    const fin: boolean[] = [];
    const d = new Despedida(
      (v) => saliendo.push(v),
      (abrir) => fin.push(abrir),
    );
    d.nueva(encima);
    return { d, saliendo, fin };
  }

  it('fades after 4 s and dismisses 160 ms later, once', () => {
    const { saliendo, fin } = nueva();
    vi.advanceTimersByTime(3999);
    expect(saliendo.at(-1)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(saliendo.at(-1)).toBe(true);
    vi.advanceTimersByTime(159);
    expect(fin).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fin).toEqual([false]);
    vi.advanceTimersByTime(10000);
    expect(fin).toEqual([false]);
  });

  it('holds while hovered, even during the fade; leaving starts four fresh seconds', () => {
    const { d, saliendo, fin } = nueva();
    vi.advanceTimersByTime(4100);
    d.entrar();
    expect(saliendo.at(-1)).toBe(false);
    vi.advanceTimersByTime(10000);
    expect(fin).toEqual([]);
    d.salir();
    vi.advanceTimersByTime(4159);
    expect(fin).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fin).toEqual([false]);
  });

  it('holds while focused; focus moving inside keeps it, leaving schedules', () => {
    const { d, fin } = nueva();
    d.enfocar();
    d.desenfocar(true);
    vi.advanceTimersByTime(9000);
    expect(fin).toEqual([]);
    d.desenfocar(false);
    vi.advanceTimersByTime(4160);
    expect(fin).toEqual([false]);
  });

  it('a notice shown under the pointer waits; finishing is once per announcement', () => {
    const { d, fin } = nueva(true);
    vi.advanceTimersByTime(9000);
    expect(fin).toEqual([]);
    d.terminar(false);
    d.terminar(true);
    d.salir();
    vi.advanceTimersByTime(9000);
    expect(fin).toEqual([false]);
    d.nueva(false);
    d.terminar(true);
    expect(fin).toEqual([false, true]);
  });
});

describe('completion toast page', () => {
  async function abrir(respuestas: PuentePrueba['respuestas'] = {}) {
    puente = instalarPuente({ get_settings: { language: 'es' }, ...respuestas });
    act(() => render(h(Aviso, null), raiz));
    await avanzar(0);
  }

  it('renders nothing until a number arrives, and ignores what is not one', async () => {
    await abrir({ completion_toast_ready: null });
    for (const p of [0, -1, 1.5, '3']) act(() => puente.emitir(completionToastEvent, p));
    await avanzar(100);
    expect(raiz.innerHTML).toBe('');
    expect(puente.de('completion_toast_present')).toEqual([]);
  });

  it('a late ready answer never lowers the number; each new number is presented two frames later', async () => {
    const listo = diferida<unknown>();
    await abrir({ completion_toast_ready: () => listo.promesa });
    act(() => puente.emitir(completionToastEvent, 5));
    await avanzar(0);
    expect(puente.de('completion_toast_present')).toEqual([]);
    await avanzar(40);
    expect(puente.de('completion_toast_present')).toEqual([{ sequence: 5 }]);
    listo.resolver(4);
    await avanzar(100);
    expect(puente.de('completion_toast_present')).toEqual([{ sequence: 5 }]);
    // A newer one restarts the four seconds.
    await avanzar(3000);
    act(() => puente.emitir(completionToastEvent, 6));
    await avanzar(0);
    await avanzar(40);
    expect(puente.de('completion_toast_present')).toEqual([{ sequence: 5 }, { sequence: 6 }]);
    await avanzar(3900);
    expect(puente.de('completion_toast_dismiss')).toEqual([]);
    await avanzar(300);
    expect(puente.de('completion_toast_dismiss')).toEqual([{ sequence: 6 }]);
  });

  it('the close button dismisses; a click on the body afterwards opens nothing', async () => {
    await abrir({ completion_toast_ready: 2 });
    await avanzar(40);
    act(() => raiz.querySelector<HTMLButtonElement>('.aviso-cerrar')!.click());
    act(() => raiz.querySelector<HTMLButtonElement>('.aviso-cuerpo')!.click());
    await avanzar(10000);
    expect(puente.de('completion_toast_dismiss')).toEqual([{ sequence: 2 }]);
    expect(puente.de('completion_toast_open')).toEqual([]);
  });

  it('fades: data-leaving turns on at 4 s', async () => {
    await abrir({ completion_toast_ready: 1 });
    const aviso = () => raiz.querySelector<HTMLElement>('.aviso')!;
    expect(aviso().dataset.leaving).toBe('false');
    await avanzar(4000);
    expect(aviso().dataset.leaving).toBe('true');
  });
});

describe('submission prompt page', () => {
  it('dismisses only the newest prompt, one second after it came, with its element made afresh', async () => {
    puente = instalarPuente({ get_settings: { language: 'es' }, submission_feedback_ready: 1 });
    act(() => render(h(Destello, null), raiz));
    await avanzar(0);
    const primero = raiz.querySelector('.destello');
    expect(primero).not.toBeNull();
    await avanzar(500);
    act(() => puente.emitir(submissionFeedbackEvent, 2));
    await avanzar(0);
    expect(raiz.querySelector('.destello')).not.toBe(primero);
    await avanzar(900);
    expect(puente.de('submission_feedback_dismiss')).toEqual([]);
    await avanzar(100);
    expect(puente.de('submission_feedback_dismiss')).toEqual([{ sequence: 2 }]);
    expect(puente.de('submission_feedback_present')).toEqual([{ sequence: 1 }, { sequence: 2 }]);
    act(() => puente.emitir(submissionFeedbackEvent, 1.5));
    await avanzar(2000);
    expect(puente.de('submission_feedback_dismiss')).toEqual([{ sequence: 2 }]);
  });
});
