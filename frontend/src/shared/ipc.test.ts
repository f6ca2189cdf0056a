import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bridge } from './bridge';

type Call = { cmd: string; args: unknown };
let calls: Call[] = [];
let fail: string | null = null;

function installBridge() {
  const b: Bridge = {
    label: 'main',
    invoke: async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      if (fail !== null) throw fail;
      return null as never;
    },
    listen: () => () => undefined,
  };
  window.__QUILMARK__ = b;
}

async function load() {
  vi.resetModules();
  return await import('./ipc');
}

beforeEach(() => {
  calls = [];
  fail = null;
  localStorage.clear();
  installBridge();
});

describe('command wrappers', () => {
  it('send the argument names the native commands read', async () => {
    const ipc = await load();
    const settings = { theme: 'claro' } as never;
    await ipc.setSettings(settings);
    await ipc.setSettings(settings, true);
    await ipc.copyAiResult('t1');
    await ipc.copyAiResult('t1', 0);
    await ipc.pickSaveFile('png');
    await ipc.pickSaveFile('jpg', '/tmp/x');
    await ipc.submitAiTask({ x: 0, y: 0, width: 1, height: 1 }, [], 7);
    await ipc.submitAiTask({ x: 0, y: 0, width: 1, height: 1 }, [], 7, true);
    await ipc.captureStill({ x: 1, y: 2, width: 3, height: 4 }, 'copy');
    await ipc.copyCursorColor();
    await ipc.setCaptureFlow('instant');
    await ipc.setSettingsMaterial(true, false);
    await ipc.getSettings();
    expect(calls).toEqual([
      { cmd: 'set_settings', args: { settings } },
      { cmd: 'set_settings', args: { settings, retryShortcuts: true } },
      { cmd: 'copy_ai_result', args: { id: 't1' } },
      { cmd: 'copy_ai_result', args: { id: 't1', layer: 0 } },
      { cmd: 'pick_save_file', args: { extension: 'png', directory: null } },
      { cmd: 'pick_save_file', args: { extension: 'jpg', directory: '/tmp/x' } },
      { cmd: 'submit_ai_task', args: { region: { x: 0, y: 0, width: 1, height: 1 }, annotations: [], generation: 7 } },
      {
        cmd: 'submit_ai_task',
        args: { region: { x: 0, y: 0, width: 1, height: 1 }, annotations: [], generation: 7, layerDecomposition: true },
      },
      { cmd: 'capture_still', args: { region: { x: 1, y: 2, width: 3, height: 4 }, action: 'copy', annotations: [] } },
      { cmd: 'copy_cursor_color', args: { format: 'hex' } },
      { cmd: 'set_capture_flow', args: { flow: 'instant' } },
      { cmd: 'set_settings_material', args: { enabled: true, dark: false } },
      { cmd: 'get_settings', args: {} },
    ]);
  });

  it('reject with the error text, except the two that swallow failures', async () => {
    const ipc = await load();
    fail = 'This feature is not available on this platform';
    await expect(ipc.openFolder('/x')).rejects.toBe(fail);
    await expect(ipc.overlayListo(0, 1)).resolves.toBeUndefined();
    await expect(ipc.cronoMarca('x')).resolves.toBeUndefined();
  });
});

describe('translator', () => {
  it('translates by source text and fills placeholders', async () => {
    const ipc = await load();
    ipc.setIdioma('es');
    expect(ipc.t('Paso {n} de {total}', { n: 2, total: 5 })).toBe('Paso 2 de 5');
    expect(ipc.t('最多支持10张图片整理')).toBe('最多支持10张图片整理');
    ipc.setIdioma('en');
    expect(ipc.t('Paso {n} de {total}', { n: 2, total: 5 })).toBe('Step 2 of 5');
    expect(ipc.t('最多支持10张图片整理')).toBe('You can arrange up to 10 images');
    expect(ipc.t('texto sin traducir')).toBe('texto sin traducir');
    ipc.setIdioma('zh-CN');
    expect(ipc.t('Paso {n} de {total}', { n: 2, total: 5 })).toBe('第 2 步，共 5 步');
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(localStorage.getItem('dornavel.idioma')).toBe('zh-CN');
  });

  it('reads an unknown stored choice as the system language', async () => {
    localStorage.setItem('dornavel.idioma', 'ES');
    const ipc = await load();
    expect(ipc.idiomaEfectivo()).toBe(ipc.idiomaDeNavegador(navigator.language));
  });

  it.each([
    ['zh-TW', 'zh-CN'],
    ['es-MX', 'es'],
    ['pt-BR', 'en'],
    ['', 'en'],
  ])('browser language %s -> %s', async (lang, want) => {
    const ipc = await load();
    expect(ipc.idiomaDeNavegador(lang)).toBe(want);
  });

  it('every table row keeps the placeholders of its key', async () => {
    const { filas } = await import('./traducciones');
    const names = (s: string) => (s.match(/\{[a-z]+\}/g) ?? []).sort();
    const seen = new Set<string>();
    for (const [k, en, zh] of filas) {
      expect(seen.has(k), k).toBe(false);
      seen.add(k);
      expect(names(en), k).toEqual(names(k));
      expect(names(zh), k).toEqual(names(k));
      if (/[\u4e00-\u9fff]/.test(k) && !/[a-zA-Záéíóúñ]{3,}/.test(k.replace(/AI|Quilmark/g, ''))) {
        expect(zh, k).toBe(k);
      }
    }
  });

  // "windows" in lower case is this app's own windows.
  it('no text in any language names an operating system this app does not run on', async () => {
    const { filas } = await import('./traducciones');
    for (const fila of filas) {
      for (const texto of fila) expect(texto, fila[0]).not.toMatch(/\bWindows\b|\bmacOS\b/);
    }
  });
});

describe('theme', () => {
  it('reads an unknown stored value as sistema and writes data-tema', async () => {
    localStorage.setItem('dornavel.tema', 'Oscuro');
    vi.resetModules();
    const tema = await import('./tema');
    expect(tema.temaActual()).toBe('sistema');
    tema.setTema('oscuro');
    expect(document.documentElement.getAttribute('data-tema')).toBe('oscuro');
    tema.setTema('claro');
    expect(document.documentElement.getAttribute('data-tema')).toBe('claro');
    expect(localStorage.getItem('dornavel.tema')).toBe('claro');
  });
});
