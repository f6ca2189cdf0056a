// The capture overlay page and its toolbar in chromium against the stand-in
// bridge: loading, gestures, keyboard, broadcasts, toolbar placement; writes
// pictures of a selection with its toolbar, light and dark, to artifacts.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, captura, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});
// Each test's pages are closed when it ends.
const abiertas = [];
afterEach(async () => {
  for (const p of abiertas.splice(0)) await p.context().close();
});

const W = 1280;
const H = 720;
const monitor = { id: 1, label: 'RIGHT', x: 1920, y: 0, width: W, height: H, scale: 1, isPrimary: false };
const ventanas = [
  { title: 'Notas <b>sin</b> <img src=x onerror="window.__inyectado=1">', rect: { x: 1920 + 200, y: 100, width: 400, height: 300 } },
  { title: 'Fondo', rect: { x: 1920 + 100, y: 60, width: 900, height: 600 } },
  { title: 'Sale por la izquierda', rect: { x: 1800, y: 650, width: 300, height: 200 } },
];

function payload(extra = {}, ajustes = {}) {
  return {
    monitor,
    workArea: { x: 1920, y: 0, width: W, height: 690 },
    generation: 7,
    windows: ventanas,
    settings: { theme: 'claro', language: 'es', captureFlow: 'toolbar', showMagnifier: true, ...ajustes },
    screenNumber: 2,
    screenCount: 2,
    lastRegion: null,
    ...extra,
  };
}

async function abrir({ extra, ajustes, respuestas, imagen } = {}) {
  const p = await e.abrir(
    'overlay.html?monitor=1',
    { label: 'overlay-1', payload: payload(extra, ajustes), respuestas, imagen },
    { viewport: { width: W, height: H } },
  );
  abiertas.push(p);
  await esperarLlamada(p, 'overlay_listo');
  return p;
}

async function arrastrar(p, x1, y1, x2, y2) {
  await p.mouse.move(x1, y1);
  await p.mouse.down();
  await p.mouse.move((x1 + x2) / 2, (y1 + y2) / 2);
  await p.mouse.move(x2, y2);
  await p.mouse.up();
}

const seleccion = (p) =>
  p.evaluate(() => {
    const el = document.querySelector('.seleccion');
    if (!el) return null;
    const n = (k) => parseFloat(el.style[k]);
    return { x: n('left'), y: n('top'), width: n('width'), height: n('height') };
  });

const libre = (p) => p.locator('[data-boton="copiar"]:enabled').waitFor();

async function regiones(p, n) {
  return (await esperarLlamada(p, 'capture_still', n)).map((l) => [l.args.action, l.args.region]);
}

const emitidos = async (p, evento) =>
  (await llamadas(p, 'plugin:event|emit')).filter((l) => l.args.event === evento).map((l) => l.args.payload);

describe('overlay: loading', () => {
  it('fetches its payload and picture, reports ready with the generation and marks each stage', async () => {
    const p = await abrir();
    const todas = await llamadas(p);
    assert.deepEqual(todas.find((l) => l.cmd === 'overlay_bootstrap').args, { monitorId: 1 });
    assert.deepEqual(todas.find((l) => l.cmd === 'freeze_png').args, { monitorId: 1 });
    assert.deepEqual((await llamadas(p, 'overlay_listo'))[0].args, { monitorId: 1, generation: 7 });
    // The canvas for colour reads is made after the picture is painted, and
    // marked once it is.
    const etapas = async () => (await llamadas(p, 'crono_marca')).map((l) => l.args.etapa);
    for (let i = 0; i < 100 && !(await etapas()).includes('js-lienzo-1'); i++) await p.waitForTimeout(20);
    assert.deepEqual(await etapas(), ['js-evento-1', 'js-bytes-1', 'js-canvas-1', 'js-pintado-1', 'js-lienzo-1']);
    assert.ok(todas.some((l) => l.cmd === 'plugin:window|set_focus'));
    assert.equal(await p.title(), 'Quilmark · selección');
    assert.equal(await p.evaluate(() => document.documentElement.dataset.tema), 'claro');
    assert.equal(await p.locator('.fondo img').count(), 1);
    assert.deepEqual(p.errores, []);
  });

  it('behind a curtain: ready with its capture, before its picture; painted once the picture is in', async () => {
    const p = await e.abrir(
      'overlay.html?monitor=1&telon=1',
      { label: 'overlay-1', payload: payload(), respuestas: { freeze_png: { retraso: 1500 } } },
      { viewport: { width: W, height: H } },
    );
    abiertas.push(p);
    await esperarLlamada(p, 'overlay_listo');
    const etapas = async () =>
      (await llamadas(p, 'crono_marca')).map((l) => l.args.etapa).filter((etapa) => etapa !== 'js-lienzo-1');
    assert.deepEqual(await etapas(), ['js-evento-1', 'js-canvas-1']);
    // Input is taken meanwhile: the selection is there once the page shows.
    await arrastrar(p, 100, 100, 300, 200);
    assert.deepEqual((await esperarLlamada(p, 'overlay_pintada'))[0].args, { monitorId: 1, generation: 7 });
    assert.deepEqual(await etapas(), ['js-evento-1', 'js-canvas-1', 'js-bytes-1', 'js-pintado-1']);
    assert.equal((await llamadas(p, 'overlay_listo')).length, 1);
    assert.equal(await p.locator('.fondo img').count(), 1);
    assert.deepEqual(await seleccion(p), { x: 100, y: 100, width: 200, height: 100 });
    assert.deepEqual(p.errores, []);
  });

  it('shows a picture handed over in shared memory in one canvas, whichever comes first, else asks for the PNG', async () => {
    const p = await abrir();
    await p.evaluate(() => {
      window.__QUILMARK_SHARED__ = true;
    });
    // What the page extension delivers: the display's RGBA bytes.
    const pixeles = (generation) =>
      p.evaluate(
        ([w, h, generation]) => {
          const data = new Uint8Array(w * h * 4);
          for (let i = 0; i < w * h; i++) data.set([i % 251, generation, (i / w) % 256, 255], i * 4);
          window.__fake.emitir('dornavel://overlay-pixels', { monitorId: 1, generation, width: w, height: h, data: data.buffer });
        },
        [W, H, generation],
      );
    const mostrado = (generation) =>
      p.waitForFunction(
        (g) => {
          const c = document.querySelector('.fondo canvas');
          return c && c.getContext('2d').getImageData(0, 0, 1, 1).data[1] === g;
        },
        generation,
      );
    const png = async () => (await llamadas(p, 'freeze_png')).length;
    const antes = await png();

    // The picture before its payload, then a payload before its picture.
    await pixeles(8);
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 8, sharedPixels: true }));
    await mostrado(8);
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 9, sharedPixels: true }));
    await p.waitForTimeout(100);
    await pixeles(9);
    await mostrado(9);
    assert.equal(await p.locator('.fondo > *').count(), 1);
    const [tam, px] = await p.evaluate(([x, y, w]) => {
      const c = document.querySelector('.fondo canvas');
      return [[c.width, c.height], Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data), w];
    }, [700, 500, W]);
    assert.deepEqual(tam, [W, H]);
    assert.deepEqual(px, [(500 * W + 700) % 251, 9, 500 % 256, 255]);
    assert.equal(await png(), antes);

    // A picture of another capture is not this one's: the page asks for the
    // PNG once it has waited for its own.
    await pixeles(10);
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 11, sharedPixels: true }));
    await p.waitForFunction(() => document.querySelector('.fondo img'), null, { timeout: 5000 });
    assert.ok((await png()) > antes);
    assert.equal(await p.locator('.fondo canvas').count(), 0);
  });

  it('behind a curtain, a picture that cannot load is shown as a failure in its place', async () => {
    const p = await e.abrir(
      'overlay.html?monitor=1&telon=1',
      { label: 'overlay-1', payload: payload(), respuestas: { freeze_png: { error: 'sin PNG' }, freeze_bytes: { error: 'sin mapa' } } },
      { viewport: { width: W, height: H } },
    );
    abiertas.push(p);
    assert.deepEqual((await esperarLlamada(p, 'overlay_pintada'))[0].args, { monitorId: 1, generation: 7 });
    await p.getByText('No se ha podido preparar la captura').waitFor();
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'cancel_capture');
  });

  it('falls back to the uncompressed picture when the PNG fails', async () => {
    const p = await abrir({ respuestas: { freeze_png: { error: 'sin PNG' } } });
    assert.deepEqual((await llamadas(p, 'freeze_bytes'))[0].args, { monitorId: 1 });
  });

  it('shows a bootstrap failure and cancels on Escape', async () => {
    const p = await e.abrir(
      'overlay.html?monitor=4',
      { label: 'overlay-4', respuestas: { overlay_bootstrap: { error: 'el monitor 4 no tiene captura congelada' } } },
      { viewport: { width: W, height: H } },
    );
    abiertas.push(p);
    await p.getByText('No se ha podido preparar la captura').waitFor();
    await p.getByText('el monitor 4 no tiene captura congelada').waitFor();
    assert.equal((await llamadas(p, 'overlay_listo')).length, 0);
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'cancel_capture');
  });

  it('starts over on a new payload: new generation, no selection, colour format back to hex', async () => {
    const p = await abrir();
    await p.mouse.move(50, 50);
    await p.keyboard.press('x');
    await p.locator('[data-color]', { hasText: 'rgb(' }).waitFor();
    await arrastrar(p, 100, 100, 300, 200);
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 8 }, { theme: 'oscuro' }));
    const listos = await esperarLlamada(p, 'overlay_listo', 2);
    assert.deepEqual(listos[1].args, { monitorId: 1, generation: 8 });
    assert.equal(await seleccion(p), null);
    assert.equal(await p.evaluate(() => document.documentElement.dataset.tema), 'oscuro');
    await p.mouse.move(50, 50);
    assert.match(await p.locator('[data-color]').textContent(), /^#/);
  });

  it('parked, drops the picture and the selection with nothing moving, and the next payload loads afresh', async () => {
    const p = await abrir();
    await arrastrar(p, 100, 100, 300, 200);
    await emitir(p, 'dornavel://overlay-parked', null);
    await p.locator('.overlay.aparcada').waitFor();
    assert.equal(await p.locator('.fondo img, .seleccion, .barra').count(), 0);
    assert.equal(await p.locator('.preparando-caja').evaluate((el) => getComputedStyle(el).visibility), 'hidden');
    assert.equal(await p.locator('.girador').evaluate((el) => getComputedStyle(el).animationName), 'none');
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 8 }));
    const listos = await esperarLlamada(p, 'overlay_listo', 2);
    assert.deepEqual(listos[1].args, { monitorId: 1, generation: 8 });
    assert.equal(await p.locator('.overlay.aparcada').count(), 0);
    assert.ok((await p.locator('.fondo img').count()) > 0);
    assert.equal(await seleccion(p), null);
  });
});

describe('overlay: behind the window\'s curtain', () => {
  async function abrirConTelon() {
    const p = await e.abrir(
      'overlay.html?monitor=1&telon=1',
      { label: 'overlay-1', payload: payload() },
      { viewport: { width: W, height: H } },
    );
    abiertas.push(p);
    await esperarLlamada(p, 'overlay_pintada');
    assert.ok((await p.locator('.fondo img').count()) > 0);
    return p;
  }
  const sinImagen = (p) => p.waitForFunction(() => document.querySelectorAll('.fondo img').length === 0);
  const romperImagen = (p) =>
    p.evaluate(() => {
      window.__fake.respuestas.freeze_png = { error: 'roto' };
      window.__fake.respuestas.freeze_bytes = { error: 'roto' };
    });

  it('parked, keeps nothing of the picture', async () => {
    const p = await abrirConTelon();
    await emitir(p, 'dornavel://overlay-parked', null);
    await sinImagen(p);
  });

  it('a next picture that fails to load shows its failure over no picture', async () => {
    const p = await abrirConTelon();
    await romperImagen(p);
    await emitir(p, 'dornavel://overlay-show', payload({ generation: 8 }));
    await p.getByRole('alert').waitFor();
    await sinImagen(p);
    await esperarLlamada(p, 'overlay_pintada', 2);
  });
});

describe('overlay: gestures', () => {
  it('draws a selection with eight handles and the toolbar, and copies it in global points', async () => {
    const p = await abrir();
    await arrastrar(p, 300, 150, 100, 400);
    assert.deepEqual(await seleccion(p), { x: 100, y: 150, width: 200, height: 250 });
    assert.deepEqual(
      await p.locator('.asa').evaluateAll((els) => els.map((x) => x.dataset.asa)),
      ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'],
    );
    assert.equal(await p.locator('.medida').textContent(), '200 × 250');
    await p.locator('.barra').waitFor();
    await p.keyboard.press('Enter');
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 2020, y: 150, width: 200, height: 250 }]]);
    assert.deepEqual((await llamadas(p, 'capture_still'))[0].args.annotations, []);
  });

  it('names each settled selection for a copy ahead, never one in the middle of a drag', async () => {
    const p = await abrir();
    const pedidas = async () => (await llamadas(p, 'prepare_copy')).map((l) => l.args);
    await p.mouse.move(300, 150);
    await p.mouse.down();
    await p.mouse.move(200, 275);
    await p.mouse.move(100, 400);
    await p.waitForTimeout(100);
    assert.deepEqual(await pedidas(), []);
    await p.mouse.up();
    await esperarLlamada(p, 'prepare_copy');
    await p.keyboard.press('ArrowRight');
    await esperarLlamada(p, 'prepare_copy', 2);
    await p.keyboard.press('Control+a');
    await esperarLlamada(p, 'prepare_copy', 3);
    assert.deepEqual(await pedidas(), [
      { region: { x: 2020, y: 150, width: 200, height: 250 }, generation: 7 },
      { region: { x: 2021, y: 150, width: 200, height: 250 }, generation: 7 },
      { region: { x: 1920, y: 0, width: W, height: H }, generation: 7 },
    ]);
  });

  it('selects the window under a click; a 3 × 10 drag counts as a click; empty desktop selects nothing', async () => {
    const p = await abrir();
    await p.mouse.move(350, 200);
    await p.locator('.ventana-bajo').waitFor();
    await p.mouse.down();
    await p.mouse.move(353, 210);
    await p.mouse.up();
    assert.deepEqual(await seleccion(p), { x: 200, y: 100, width: 400, height: 300 });

    const q = await abrir();
    await q.mouse.click(1200, 20);
    assert.equal(await seleccion(q), null);
    assert.equal(await q.locator('.barra').count(), 0);
    await arrastrar(q, 1100, 20, 1104, 24);
    assert.deepEqual(await seleccion(q), { x: 1100, y: 20, width: 4, height: 4 });
  });

  it('keeps a window reaching past the display inside it when selected', async () => {
    const p = await abrir();
    await p.mouse.click(20, 700);
    assert.deepEqual(await seleccion(p), { x: 0, y: 650, width: 180, height: 70 });
  });

  it('grows on a press outside, moves inside the display, flips past the opposite edge', async () => {
    const p = await abrir();
    await arrastrar(p, 100, 100, 200, 200);
    await p.mouse.click(400, 50);
    assert.deepEqual(await seleccion(p), { x: 100, y: 50, width: 300, height: 150 });
    await arrastrar(p, 150, 100, -500, 900);
    assert.deepEqual(await seleccion(p), { x: 0, y: 570, width: 300, height: 150 });
    const oeste = await p.locator('[data-asa="w"]').boundingBox();
    await arrastrar(p, oeste.x + 6, oeste.y + 6, 500, 600);
    assert.deepEqual(await seleccion(p), { x: 300, y: 570, width: 200, height: 150 });
    assert.equal(await p.locator('.asa').count(), 8);
  });

  it('cancels on a right click outside the selection only', async () => {
    const p = await abrir();
    await arrastrar(p, 100, 100, 300, 300);
    await p.mouse.click(200, 200, { button: 'right' });
    await p.waitForTimeout(50);
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
    await p.mouse.click(600, 600, { button: 'right' });
    await esperarLlamada(p, 'cancel_capture');
  });

  it('ends a drag where the button is released, past the last move seen', async () => {
    // A busy page can see the release without the moves just before it.
    const p = await abrir({ ajustes: { captureFlow: 'instant' } });
    await p.mouse.move(100, 100);
    await p.mouse.down();
    await p.mouse.move(120, 110);
    await p.evaluate(() => window.dispatchEvent(new PointerEvent('pointerup', { clientX: 400, clientY: 300, button: 0 })));
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 2020, y: 100, width: 300, height: 200 }]]);
  });

  it('copies a finished drag at once in instant mode', async () => {
    const p = await abrir({ ajustes: { captureFlow: 'instant' } });
    await arrastrar(p, 700, 500, 800, 560);
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 2620, y: 500, width: 100, height: 60 }]]);
    assert.equal(await p.locator('.barra').count(), 0);
  });
});

describe('overlay: keyboard', () => {
  it('Mod+A selects the display, or copies it at once in instant mode', async () => {
    const p = await abrir();
    await p.mouse.move(10, 10);
    await p.keyboard.press('Control+a');
    assert.deepEqual(await seleccion(p), { x: 0, y: 0, width: W, height: H });
    const q = await abrir({ ajustes: { captureFlow: 'instant' } });
    await q.keyboard.press('Control+a');
    assert.deepEqual(await regiones(q, 1), [['copy', { x: 1920, y: 0, width: W, height: H }]]);
  });

  it('A pins, T reads the text, Mod+S saves with the dialog; nothing without a selection', async () => {
    // Each action fails, so the capture stays for the next key.
    const p = await abrir({ respuestas: { capture_still: { error: 'disco lleno' } } });
    await p.keyboard.press('a');
    await p.keyboard.press('t');
    await p.waitForTimeout(50);
    assert.equal((await llamadas(p, 'capture_still')).length, 0);
    await arrastrar(p, 10, 10, 30, 40);
    // Actions are single-flight: a key while one runs does nothing, so each
    // waits for the one before to have its answer (the buttons enabled).
    await p.keyboard.press('a');
    await regiones(p, 1);
    await libre(p);
    await p.keyboard.press('t');
    await regiones(p, 2);
    await libre(p);
    await p.keyboard.press('Control+s');
    const r = { x: 1930, y: 10, width: 20, height: 30 };
    assert.deepEqual(await regiones(p, 3), [
      ['pin', r],
      ['text', r],
      ['save_as', r],
    ]);
  });

  it('arrows move by 1 or 10 and stop at the display edges', async () => {
    const p = await abrir();
    await arrastrar(p, 5, 690, 105, 715);
    await p.keyboard.press('Shift+ArrowLeft');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await seleccion(p), { x: 0, y: 695, width: 100, height: 25 });
    for (let i = 0; i < 130; i++) await p.keyboard.press('Shift+ArrowRight');
    await p.keyboard.press('Enter');
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 1920 + W - 100, y: 695, width: 100, height: 25 }]]);
  });

  it('Alt+arrows resize within the display and never below 2; a 3 px rectangle loses handles and toolbar but Enter copies it', async () => {
    const p = await abrir();
    await arrastrar(p, 1270, 100, 1275, 200);
    await p.keyboard.press('Alt+Shift+ArrowRight');
    assert.equal((await seleccion(p)).width, 10);
    for (let i = 0; i < 6; i++) await p.keyboard.press('Alt+ArrowLeft');
    assert.equal((await seleccion(p)).width, 4);
    assert.equal(await p.locator('.asa').count(), 8);
    await p.keyboard.press('Alt+ArrowLeft');
    assert.equal((await seleccion(p)).width, 3);
    assert.equal(await p.locator('.asa').count(), 0);
    assert.equal(await p.locator('.barra').count(), 0);
    await p.keyboard.press('Alt+Shift+ArrowLeft');
    assert.equal((await seleccion(p)).width, 2);
    await p.keyboard.press('Enter');
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 1920 + 1270, y: 100, width: 2, height: 100 }]]);
  });

  it('R takes the last region when its centre lies on this display', async () => {
    const p = await abrir({ extra: { lastRegion: { x: 1920 + 50, y: 60, width: 200, height: 100 } } });
    await p.locator('.pista-anterior').waitFor();
    assert.match(await p.locator('.pista-anterior').textContent(), /R\s*la de antes/);
    await p.keyboard.press('r');
    assert.deepEqual(await seleccion(p), { x: 50, y: 60, width: 200, height: 100 });
    const q = await abrir({ extra: { lastRegion: { x: 1700, y: 60, width: 300, height: 100 } } });
    await q.keyboard.press('r');
    assert.equal(await seleccion(q), null);
    assert.equal(await q.locator('.pista-anterior').count(), 0);
  });

  it('digits broadcast take-screen; only the display with that number takes its whole screen', async () => {
    const p = await abrir();
    await p.keyboard.press('1');
    await p.waitForTimeout(50);
    assert.deepEqual(await emitidos(p, 'dornavel://overlay-take-screen'), [1]);
    assert.equal(await seleccion(p), null);
    await p.keyboard.press('2');
    await p.waitForFunction(() => document.querySelector('.seleccion'));
    assert.deepEqual(await seleccion(p), { x: 0, y: 0, width: W, height: H });
    assert.deepEqual(await emitidos(p, 'dornavel://overlay-mode'), [{ fullScreen: false, withToolbar: true }]);
    await p.keyboard.press('0');
    assert.deepEqual((await esperarLlamada(p, 'capture_all_screens'))[0].args, { action: 'copy' });
  });

  it('P puts every overlay in whole-display mode, dropping the selection; a click then takes the display', async () => {
    const p = await abrir();
    await arrastrar(p, 100, 100, 300, 300);
    await p.keyboard.press('p');
    await p.locator('.aviso-pantalla').waitFor();
    assert.deepEqual(await emitidos(p, 'dornavel://overlay-mode'), [{ fullScreen: true, withToolbar: true }]);
    assert.equal(await seleccion(p), null);
    const texto = await p.locator('.aviso-pantalla').textContent();
    assert.match(texto, /2\s*o clic para capturarla entera 1280 × 720/);
    assert.match(texto, /0\s*para llevarte las 2 de una vez/);
    // Another display's overlay hears the same broadcast.
    const q = await abrir();
    await arrastrar(q, 100, 100, 300, 300);
    await emitir(q, 'dornavel://overlay-mode', { fullScreen: true, withToolbar: true });
    await q.locator('.aviso-pantalla').waitFor();
    assert.equal(await seleccion(q), null);

    await p.mouse.click(600, 400);
    await p.locator('.aviso-pantalla').waitFor({ state: 'detached' });
    assert.deepEqual(await seleccion(p), { x: 0, y: 0, width: W, height: H });
  });

  it('B switches the flow for every overlay and stores it', async () => {
    const p = await abrir();
    await p.keyboard.press('b');
    assert.deepEqual((await esperarLlamada(p, 'set_capture_flow'))[0].args, { flow: 'instant' });
    assert.deepEqual(await emitidos(p, 'dornavel://overlay-mode'), [{ fullScreen: false, withToolbar: false }]);
    await p.waitForTimeout(30);
    await arrastrar(p, 100, 100, 200, 200);
    assert.deepEqual(await regiones(p, 1), [['copy', { x: 2020, y: 100, width: 100, height: 100 }]]);
  });

  it('X switches every magnifier to rgb; C copies the colour and ends the capture', async () => {
    // The capture ends (and the page parks) a moment after the copy.
    const p = await abrir({ respuestas: { cancel_capture: { valor: null, retraso: 3000 } } });
    await p.mouse.move(300, 45);
    assert.equal(await p.locator('[data-color]').textContent(), '#2c2d40');
    await p.keyboard.press('x');
    await p.locator('[data-color]', { hasText: 'rgb(44, 45, 64)' }).waitFor();
    assert.deepEqual(await emitidos(p, 'dornavel://color-format'), ['rgb']);
    // Its own event comes back to it too, two timer turns after the key.
    await p.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
    await emitir(p, 'dornavel://color-format', 'cmyk');
    await emitir(p, 'dornavel://color-format', 'hex');
    await p.locator('[data-color]', { hasText: '#2c2d40' }).waitFor();
    await p.keyboard.press('c');
    assert.deepEqual((await esperarLlamada(p, 'copy_cursor_color'))[0].args, { format: 'hex' });
    await p.getByRole('status').getByText('#0C2238').waitFor();
    await esperarLlamada(p, 'cancel_capture');
  });

  it('a failed colour copy shows the error and keeps the capture', async () => {
    const p = await abrir({ respuestas: { copy_cursor_color: { error: '鼠标所在屏幕没有可用的截图' } } });
    await p.keyboard.press('c');
    await p.getByRole('alert').getByText('鼠标所在屏幕没有可用的截图').waitFor();
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
  });

  it('Escape cancels the capture', async () => {
    const p = await abrir();
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'cancel_capture');
  });
});

describe('overlay: actions and text', () => {
  it('shows an action error, keeps the selection and lets the user retry', async () => {
    const p = await abrir({ respuestas: { capture_still: { error: 'No he encontrado texto en esa captura.', retraso: 2000 } } });
    await arrastrar(p, 100, 100, 300, 300);
    await p.keyboard.press('t');
    await p.locator('[data-boton="copiar"]:disabled').waitFor();
    await p.getByRole('alert').getByText('No he encontrado texto en esa captura.').waitFor();
    assert.deepEqual(await seleccion(p), { x: 100, y: 100, width: 200, height: 200 });
    await p.locator('[data-boton="copiar"]:enabled').click();
    assert.equal((await regiones(p, 2))[1][0], 'copy');
  });

  it('after a cancelled save dialog the selection stays and the toolbar works again', async () => {
    const p = await abrir({
      respuestas: { capture_still: { valor: { path: null, copied: false, width: 200, height: 200 }, retraso: 2000 } },
    });
    await arrastrar(p, 100, 100, 300, 300);
    await p.keyboard.press('Control+s');
    await p.locator('[data-boton="guardar"]:disabled').waitFor();
    await p.locator('[data-boton="guardar"]:enabled').waitFor();
    assert.deepEqual(await seleccion(p), { x: 100, y: 100, width: 200, height: 200 });
    await p.locator('[data-boton="fijar"]:enabled').waitFor();
    // Enter copies; a focused button is not pressed with it.
    await p.focus('[data-boton="cancelar"]');
    await p.keyboard.press('Enter');
    assert.deepEqual((await regiones(p, 2)).map((r) => r[0]), ['save_as', 'copy']);
    await p.waitForTimeout(200);
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
  });

  it('shows window titles as text', async () => {
    const p = await abrir();
    await p.mouse.move(350, 200);
    const titulo = p.locator('.ventana-titulo');
    assert.equal(await titulo.textContent(), ventanas[0].title);
    assert.equal(await titulo.locator('img, b').count(), 0);
    assert.equal(await p.evaluate(() => window.__inyectado), undefined);
  });
});

describe('overlay toolbar', () => {
  const caja = (p) => p.locator('.barra').boundingBox();

  it('sits 10 px under the selection, centred on it, with titles naming the shortcuts', async () => {
    const p = await abrir();
    await arrastrar(p, 500, 100, 800, 300);
    const b = await caja(p);
    assert.equal(b.y, 310);
    assert.equal(b.height, 52);
    assert.ok(Math.abs(b.x + b.width / 2 - 650) < 1);
    const titulos = await p.locator('.barra > button').evaluateAll((els) => els.map((x) => x.title));
    assert.deepEqual(titulos, ['Cancelar · Esc', 'Guardar · Ctrl+S', 'Fijar arriba', 'Copiar · Enter']);
  });

  it('goes above a selection flush with the work area bottom, inside one covering the work area', async () => {
    const p = await abrir();
    await arrastrar(p, 400, 500, 700, 690);
    const b = await caja(p);
    assert.equal(b.y + b.height, 490);
    assert.equal(await p.locator('.barra').getAttribute('data-flipped'), 'true');
    await p.keyboard.press('Control+a');
    const c = await caja(p);
    assert.equal(c.y + c.height, 680);
  });

  it('keeps the whole bar 8 px inside the work area near its right edge', async () => {
    const p = await abrir({ extra: { workArea: { x: 1920, y: 0, width: 1120, height: 690 } } });
    await arrastrar(p, 1070, 300, 1090, 320);
    await p.waitForFunction(() => document.querySelector('.barra')?.style.visibility === '');
    const b = await caja(p);
    assert.ok(Math.abs(b.x + b.width - (1120 - 8)) < 1, `right edge ${b.x + b.width}`);
  });

  it('presses on the bar stay on it; the toolbox menu closes on Escape without cancelling', async () => {
    // The recognition finds nothing, so the capture stays for the cancel button.
    const p = await abrir({ respuestas: { capture_still: { error: 'No he encontrado texto en esa captura.' } } });
    await arrastrar(p, 500, 100, 800, 300);
    await p.locator('[data-boton="caja"]').click();
    await p.getByRole('menuitem', { name: 'Extraer texto' }).waitFor();
    assert.deepEqual(await seleccion(p), { x: 500, y: 100, width: 300, height: 200 });
    await p.keyboard.press('Escape');
    await p.getByRole('menu').waitFor({ state: 'detached' });
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
    await p.locator('[data-boton="caja"]').click();
    await p.mouse.click(650, 200);
    await p.getByRole('menu').waitFor({ state: 'detached' });
    await p.locator('[data-boton="caja"]').click();
    await p.getByRole('menuitem', { name: 'Extraer texto' }).click();
    assert.deepEqual(await regiones(p, 1), [['text', { x: 2420, y: 100, width: 300, height: 200 }]]);
    await p.locator('[data-boton="cancelar"]').click();
    await esperarLlamada(p, 'cancel_capture');
  });

  for (const tema of ['claro', 'oscuro']) {
    it(`pictures: a selection with its toolbar (${tema})`, async () => {
      const p = await abrir({ ajustes: { theme: tema } });
      await p.mouse.move(350, 200);
      await arrastrar(p, 420, 180, 900, 470);
      await p.locator('[data-boton="caja"]').click();
      await p.getByRole('menuitem', { name: 'Extraer texto' }).waitFor();
      await captura(p, `overlay-${tema}.png`);
    });
  }
});
