// The multi-image collection in chromium against the stand-in bridge: the
// collection window's page, and the capture overlay's collection button and
// bar.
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
const abiertas = [];
afterEach(async () => {
  for (const p of abiertas.splice(0)) await p.context().close();
});

const ana = { id: '123e4567-e89b-12d3-a456-426614174000', address: 'ana@example.com', provider: 'email' };

async function ventana(coleccion, { tema = 'claro', idioma = 'es', ...config } = {}) {
  const p = await e.abrir(
    'collection.html',
    { label: 'collection', usuario: ana, coleccion, ajustes: { theme: tema, language: idioma }, ...config },
    { viewport: { width: 540, height: 88 }, colorScheme: tema === 'oscuro' ? 'dark' : 'light' },
  );
  abiertas.push(p);
  await esperarLlamada(p, 'collection_ready');
  return p;
}

const estado = (p) => p.evaluate(() => ({ ...window.__fake.coleccion }));

describe('collection window', () => {
  for (const tema of ['claro', 'oscuro'])
    it(`shows the count and the three actions, transparent around the bar (${tema})`, async () => {
      const p = await ventana({ active: true, count: 3 }, { tema });
      const barra = p.getByRole('toolbar', { name: 'Organizar varias imágenes' });
      await barra.getByText('3 imágenes').waitFor();
      assert.equal(await p.title(), 'Quilmark · Multi');
      const fondo = await p.evaluate(() => [document.documentElement, document.body, document.getElementById('root')].map((el) => getComputedStyle(el).backgroundColor));
      assert.deepEqual(fondo, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      const caja = await barra.boundingBox();
      assert.ok(caja.width <= 524 && caja.y === 8, JSON.stringify(caja));
      await captura(p, `coleccion-ventana-${tema}.png`);
      assert.deepEqual(p.errores, []);
    });

  it('captures another image, then follows the count the native side announces', async () => {
    const p = await ventana({ active: true, count: 3 });
    await p.getByRole('button', { name: 'Capturar' }).click();
    await esperarLlamada(p, 'collection_resume');
    assert.equal((await estado(p)).capturing, true);
    // The capture adds an image: the overlay's collection_next announces it.
    await p.evaluate(() => window.__fake.cambiarColeccion({ count: 4, capturing: false }));
    await p.getByText('4 imágenes').waitFor();
    await p.evaluate(() => window.__fake.cambiarColeccion({ count: 10 }));
    await p.waitForSelector('.collection-next:disabled');
  });

  it('finishes once however quickly it is clicked, and shows a failure in the language of the settings', async () => {
    const p = await ventana({ active: true, count: 2 }, { idioma: 'zh-CN', respuestas: { collection_done: { retraso: 300 } } });
    await p.locator('.collection-done').dblclick();
    await p.getByText('已选 0 张').waitFor();
    assert.equal((await llamadas(p, 'collection_done')).length, 1);
    assert.equal((await estado(p)).active, false);
    // Nothing collected any more: the native refusals show under the bar.
    await p.evaluate(() => window.__fake.cambiarColeccion({ active: true }));
    await p.waitForSelector('.collection-done:disabled');
    await p.locator('.collection-exit').click();
    await esperarLlamada(p, 'collection_exit');
    await p.getByRole('button', { name: '截图' }).waitFor();
    await p.evaluate(() => {
      window.__fake.respuestas.collection_resume = { error: '当前不能继续收集截图' };
    });
    await p.evaluate(() => window.__fake.cambiarColeccion({ active: true, count: 1 }));
    await p.getByRole('button', { name: '截图' }).click();
    const linea = p.getByRole('alert');
    await linea.waitFor();
    assert.equal(await linea.textContent(), '当前不能继续收集截图');
  });

  it('shows a refusal translated with the native text as its tooltip', async () => {
    const p = await ventana({ active: true, count: 1 }, { idioma: 'en', usuario: null });
    await p.locator('.collection-done').click();
    const linea = p.getByRole('alert');
    await linea.waitFor();
    assert.equal(await linea.textContent(), 'Sign in on the account page of the settings to use AI Arrange');
    assert.equal(await linea.getAttribute('title'), '请先在设置的账户页登录，再使用 AI 整理');
    assert.equal((await estado(p)).count, 1);
    await captura(p, 'coleccion-ventana-error.png');
  });

  it('drags the window from the margin around the bar, never from the bar', async () => {
    const p = await ventana({ active: true, count: 1 });
    await p.locator('.collection-next').click({ position: { x: 4, y: 4 } });
    await p.locator('.collection-count').click();
    await p.mouse.click(530, 60);
    const ll = await esperarLlamada(p, 'plugin:window|start_dragging');
    assert.equal(ll.length, 1);
  });

  it('answers after the settings even when they fail, and an event beats a late status answer', async () => {
    const p = await ventana(
      { active: true, count: 1 },
      { respuestas: { get_settings: { error: 'sin ajustes' }, collection_status: { retraso: 400, valor: { active: false, count: 0 } } } },
    );
    await emitir(p, 'quilmark://collection', { active: true, count: 5 });
    await p.getByText('5 imágenes').waitFor();
    await esperarLlamada(p, 'collection_status');
    await p.waitForTimeout(600);
    await p.getByText('5 imágenes').waitFor();
    assert.equal(await p.getByRole('alert').textContent(), 'sin ajustes');
  });
});

const W = 1280;
const H = 720;
const payload = {
  monitor: { id: 1, label: 'RIGHT', x: 1920, y: 0, width: W, height: H, scale: 1, isPrimary: false },
  workArea: { x: 1920, y: 0, width: W, height: 690 },
  generation: 7,
  windows: [],
  settings: { theme: 'claro', language: 'es', captureFlow: 'toolbar', showMagnifier: false },
  screenNumber: 1,
  screenCount: 1,
  lastRegion: null,
};

async function overlay(coleccion, { tema = 'claro', ...config } = {}) {
  const p = await e.abrir(
    'overlay.html?monitor=1',
    { label: 'overlay-1', payload: { ...payload, settings: { ...payload.settings, theme: tema } }, usuario: ana, coleccion, ...config },
    { viewport: { width: W, height: H } },
  );
  abiertas.push(p);
  await esperarLlamada(p, 'overlay_listo');
  return p;
}

async function seleccionar(p) {
  await p.mouse.move(500, 100);
  await p.mouse.down();
  await p.mouse.move(650, 200);
  await p.mouse.move(800, 300);
  await p.mouse.up();
}

describe('overlay: collecting', () => {
  it('starts a collection from the toolbar: the collection bar replaces it and the tool goes off', async () => {
    const p = await overlay({ active: false, count: 0 });
    await seleccionar(p);
    await p.locator('[data-herramienta="brush"]').click();
    await p.getByRole('button', { name: 'Organizar varias imágenes' }).click();
    await esperarLlamada(p, 'collection_begin');
    const barra = p.getByRole('toolbar', { name: 'Organizar varias imágenes' });
    await barra.waitFor();
    await p.locator('.barra').waitFor({ state: 'detached' });
    assert.equal(await p.locator('.panel-opciones').count(), 0);
    await barra.getByText('0 imágenes').waitFor();
    // The bar sits under the selection, centred on it.
    const caja = await barra.boundingBox();
    assert.ok(Math.abs(caja.y - 310) < 1 && Math.abs(caja.x + caja.width / 2 - 650) < 1, JSON.stringify(caja));
    assert.equal(await p.locator('.collection-done').isDisabled(), true);
  });

  for (const tema of ['claro', 'oscuro'])
    it(`adds the selection with "Capturar" and ends the capture (${tema})`, async () => {
      const p = await overlay({ active: true, capturing: true, count: 2 }, { tema });
      await seleccionar(p);
      await p.getByRole('toolbar', { name: 'Organizar varias imágenes' }).getByText('2 imágenes').waitFor();
      assert.equal(await p.locator('.barra').count(), 0);
      await captura(p, `overlay-coleccion-${tema}.png`);
      await p.locator('.collection-next').click();
      const [envio] = await esperarLlamada(p, 'collection_next');
      assert.deepEqual(envio.args, { region: { x: 2420, y: 100, width: 300, height: 200 }, annotations: [] });
      assert.deepEqual(await estado(p), { active: true, count: 3, capturing: false, windowReady: false });
      await p.locator('.collection-toolbar').waitFor({ state: 'detached' });
    });

  it('without a selection the bar waits 16 px above the work area with "Capturar" off; Enter copies nothing', async () => {
    const p = await overlay({ active: true, capturing: true, count: 4 });
    const barra = p.getByRole('toolbar', { name: 'Organizar varias imágenes' });
    await barra.waitFor();
    const caja = await barra.boundingBox();
    assert.ok(Math.abs(caja.y + caja.height - (690 - 16)) < 1 && Math.abs(caja.x + caja.width / 2 - W / 2) < 1, JSON.stringify(caja));
    assert.equal(await p.locator('.collection-next').isDisabled(), true);
    await captura(p, 'overlay-coleccion-sin-seleccion.png');
    await seleccionar(p);
    await p.keyboard.press('Enter');
    await p.keyboard.press('a');
    await p.waitForTimeout(200);
    assert.deepEqual(await llamadas(p, 'capture_still'), []);
    // Focused, a bar button takes Enter as a press.
    await p.locator('.collection-exit').focus();
    await p.keyboard.press('Enter');
    await esperarLlamada(p, 'collection_exit');
    // The fake notes the call before it answers with the new state.
    await p.waitForFunction(() => window.__fake.coleccion.active === false).catch(() => {});
    assert.equal((await estado(p)).active, false);
  });

  it('shows a refusal of the native side and keeps the capture', async () => {
    const p = await overlay({ active: true, capturing: true, count: 10 });
    await seleccionar(p);
    await p.locator('.collection-next').click();
    await p.getByRole('alert').getByText('最多支持10张图片整理').waitFor();
    assert.equal(await p.locator('.collection-next').isDisabled(), false);
  });
});
