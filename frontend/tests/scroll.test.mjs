// The scrolling-capture pages in chromium against the stand-in bridge:
// polling, the preview, the toolbar's actions and the passive modes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, captura, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

const estado = (extra = {}) => ({ id: 'a1', revision: 0, url: null, error: null, ...extra });
const config = (respuestas = {}, extra = {}) => ({
  label: 'mac-scroll-a1-toolbar',
  respuestas: { scroll_mac_status: { valor: estado() }, scroll_mac_action: { valor: true }, ...respuestas },
  ...extra,
});
const responder = (p, cmd, r) => p.evaluate(([c, v]) => (window.__fake.respuestas[c] = v), [cmd, r]);
const PUNTO =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function barra(respuestas, extra) {
  const p = await e.abrir('scroll.html?mode=toolbar', config(respuestas, extra), { viewport: { width: 440, height: 76 } });
  await p.waitForSelector('.scroll-barra');
  return p;
}

describe('scroll toolbar', () => {
  it('polls without overlap 80 ms after each answer, with image false, and shows the status error', async () => {
    const p = await barra({ scroll_mac_status: { valor: estado({ error: '滚动过快，请缓慢滚动' }), retraso: 60 } });
    await p.getByRole('status').getByText('滚动过快，请缓慢滚动').waitFor();
    const ll = await esperarLlamada(p, 'scroll_mac_status', 4);
    for (const l of ll) assert.deepEqual(l.args, { revision: 0, image: false });
    for (let i = 1; i < ll.length; i++) assert.ok(ll[i].t - ll[i - 1].t >= 60 + 80 - 5, `gap ${ll[i].t - ll[i - 1].t}`);
    await responder(p, 'scroll_mac_status', { valor: estado({ revision: 3 }) });
    await p.waitForFunction(() => !document.querySelector('.scroll-mensaje'));
    await captura(p, 'scroll-toolbar.png');
    assert.deepEqual(p.errores, []);
  });

  it('runs an action on the status id, one at a time, and shows its failure', async () => {
    const p = await barra({ scroll_mac_action: { error: '正在处理滚动截图，请稍候', retraso: 300 } });
    await esperarLlamada(p, 'scroll_mac_status');
    assert.deepEqual(
      await p.$$eval('.scroll-barra > *', (bs) => bs.map((b) => b.dataset.accion ?? b.dataset.boton ?? b.className)),
      ['ai', 'multi', 'estilo', 'scroll-separador', 'cancel', 'edit', 'save', 'copy'],
    );
    await p.click('[data-accion="copy"]');
    await p.waitForSelector('[data-accion="save"]:disabled');
    await p.keyboard.press('Escape');  // refused while one runs
    await p.getByRole('status').getByText('正在处理滚动截图，请稍候').waitFor();
    await p.waitForSelector('[data-accion="save"]:not(:disabled)');
    assert.deepEqual((await llamadas(p, 'scroll_mac_action')).map((l) => l.args), [{ id: 'a1', action: 'copy' }]);
    await p.keyboard.press('Escape');
    const ll = await esperarLlamada(p, 'scroll_mac_action', 2);
    assert.deepEqual(ll[1].args, { id: 'a1', action: 'cancel' });
    await p.waitForSelector('[data-accion="edit"]:not(:disabled)');
    assert.equal((await p.textContent('[data-accion="edit"]')).trim(), 'Editar');
    await p.click('[data-accion="edit"]');
    assert.deepEqual((await esperarLlamada(p, 'scroll_mac_action', 3))[2].args, { id: 'a1', action: 'edit' });
  });

  it('labels its AI actions in the interface language, every button inside the window', async () => {
    for (const [idioma, quiere] of [
      ['es', ['AI 整理', 'Varias imágenes']],
      ['en', ['AI Arrange', 'AI Batch']],
      ['zh-CN', ['AI 整理', '多图整理']],
    ]) {
      const p = await barra({}, { ajustes: { language: idioma } });
      await p.locator('[data-accion="multi"]').getByText(quiere[1]).waitFor();
      assert.deepEqual(await p.$$eval('[data-accion="ai"], [data-accion="multi"]', (bs) => bs.map((b) => b.textContent.trim())), quiere);
      // The labels leave the style button room for its name.
      const derecha = await p.$eval('[data-accion="copy"]', (b) => b.getBoundingClientRect().right);
      assert.ok(derecha <= 440, `${idioma}: ${derecha}`);
      const [visto, entero] = await p.$eval('.scroll-nombre-estilo', (n) => [n.clientWidth, n.scrollWidth]);
      assert.ok(visto >= Math.min(entero, 40), `${idioma}: ${visto} of the style name's ${entero} px shown`);
      await captura(p, `scroll-toolbar-${idioma}.png`);
      await p.context().close();
    }
  });

  it('does nothing without a session and shows that the capture has ended', async () => {
    const p = await barra({ scroll_mac_status: { error: '滚动截图已结束' } });
    await p.getByRole('status').getByText('滚动截图已结束').waitFor();
    await p.click('[data-accion="copy"]');
    await esperarLlamada(p, 'scroll_mac_status', 3);  // still polling
    assert.equal((await llamadas(p, 'scroll_mac_action')).length, 0);
  });

  it('a new capture id releases a running action and ignores its answer', async () => {
    const p = await barra({ scroll_mac_action: { error: 'viejo', retraso: 800 } });
    await esperarLlamada(p, 'scroll_mac_status');
    await p.click('[data-accion="save"]');
    await p.waitForSelector('[data-accion="copy"]:disabled');
    await responder(p, 'scroll_mac_status', { valor: estado({ id: 'b2' }) });
    await p.waitForSelector('[data-accion="copy"]:not(:disabled)');
    await p.waitForTimeout(900);
    assert.equal(await p.$('.scroll-mensaje'), null);
    await responder(p, 'scroll_mac_action', { valor: true });
    await p.click('[data-accion="copy"]');
    const ll = await esperarLlamada(p, 'scroll_mac_action', 2);
    assert.deepEqual(ll[1].args, { id: 'b2', action: 'copy' });
  });
});

describe('scroll toolbar style picker', () => {
  const estilo = (id, name) => ({ id, revision: 1, name, single_profile: 's', multi_profile: 'm', default_ratio: 'auto' });
  const catalogo = {
    version: 3,
    styles: [estilo('minimal', { en: 'Minimal', es: 'Minimalista' }), estilo('tinta', { en: 'Ink', es: 'Tinta' }), estilo('papel', { en: 'Paper' })],
    client_version: '',
  };
  const nombres = (p) => p.$$eval('.scroll-estilo', (bs) => bs.map((b) => b.textContent));
  const boton = (p) => p.textContent('[data-boton="estilo"]');

  it('reloads the list on each press, keeps a pick once stored and closes', async () => {
    const p = await barra({}, { catalogo, ajustes: { aiStyle: 'tinta' } });
    await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.textContent === 'Tinta');
    // The catalog grows between presses: the open list shows the new one.
    await p.evaluate(() => window.__fake.catalogo.styles.push({ ...window.__fake.catalogo.styles[0], id: 'neon', name: { en: 'Neon' } }));
    const antes = (await llamadas(p, 'style_catalog')).length;
    await p.click('[data-boton="estilo"]');
    await p.waitForFunction(() => document.querySelectorAll('.scroll-estilo').length === 4);
    assert.equal((await llamadas(p, 'style_catalog')).length, antes + 1);
    assert.deepEqual(await nombres(p), ['Minimalista', 'Tinta', 'Paper', 'Neon']);
    assert.equal(await p.textContent('[aria-checked="true"]'), 'Tinta');
    await captura(p, 'scroll-toolbar-estilos.png');

    await p.getByRole('menuitemradio', { name: 'Paper' }).click();
    await p.waitForSelector('.scroll-estilos', { state: 'detached' });
    assert.deepEqual((await llamadas(p, 'select_style')).map((l) => l.args), [{ id: 'papel' }]);
    assert.equal(await boton(p), 'Paper');

    // A refused pick leaves the list open and the old style shown.
    await responder(p, 'select_style', { error: '请先更新风格' });
    await p.click('[data-boton="estilo"]');
    await p.getByRole('menuitemradio', { name: 'Tinta' }).click();
    await esperarLlamada(p, 'select_style', 2);
    await p.waitForTimeout(200);
    assert.ok(await p.$('.scroll-estilos'));
    assert.equal(await boton(p), 'Paper');
    // A second press closes it; no action ever ran.
    await p.click('[data-boton="estilo"]');
    await p.waitForSelector('.scroll-estilos', { state: 'detached' });
    assert.equal((await llamadas(p, 'scroll_mac_action')).length, 0);
    assert.deepEqual(p.errores, []);
  });

  it('keeps the whole bar inside its 440 px window in every language, even with a long style name', async () => {
    const largo = { ...catalogo, styles: [...catalogo.styles, estilo('largo', { en: 'Watercolour storyboard' })] };
    for (const language of ['en', 'es', 'zh-CN']) {
      const p = await barra({}, { catalogo: largo, ajustes: { aiStyle: 'largo', language } });
      await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.textContent === 'Watercolour storyboard');
      const caja = await p.$eval('.scroll-barra', (b) => b.getBoundingClientRect().toJSON());
      assert.ok(caja.left >= 0 && caja.right <= 440, `${language}: ${caja.left}..${caja.right}`);
      if (language === 'en') await captura(p, 'scroll-toolbar-en.png');
      await p.context().close();
    }
  });

  it('runs the AI action, and names the built-in style when the catalog cannot be read', async () => {
    const p = await barra({ style_catalog: { error: 'roto' } }, { ajustes: { aiStyle: 'tinta' } });
    await esperarLlamada(p, 'scroll_mac_status');
    await p.click('[data-accion="ai"]');
    assert.deepEqual((await esperarLlamada(p, 'scroll_mac_action'))[0].args, { id: 'a1', action: 'ai' });
    await p.click('[data-boton="estilo"]');
    await p.waitForSelector('.scroll-estilos');
    assert.deepEqual(await nombres(p), ['Minimalista']);
    assert.equal(await boton(p), 'Minimalista');
  });
});

describe('scroll preview and passive windows', () => {
  it('shows nothing until a first image, then asks with the revision it shows', async () => {
    const p = await e.abrir('scroll.html?mode=preview', config(), { viewport: { width: 180, height: 180 } });
    await esperarLlamada(p, 'scroll_mac_status', 3);
    assert.equal(await p.$('img'), null);
    await responder(p, 'scroll_mac_status', { valor: estado({ revision: 7, url: PUNTO }) });
    await p.waitForSelector('img.scroll-vista-imagen');
    assert.equal(await p.getAttribute('img', 'src'), PUNTO);
    await responder(p, 'scroll_mac_status', { valor: estado({ revision: 7 }) });
    const n = (await llamadas(p, 'scroll_mac_status')).length;
    const ll = await esperarLlamada(p, 'scroll_mac_status', n + 2);
    assert.deepEqual(ll.at(-1).args, { revision: 7, image: true });
    assert.equal(await p.getAttribute('img', 'src'), PUNTO);
  });

  it('masks and edges fill their window, never poll and ignore Escape', async () => {
    for (const [modo, color] of [
      ['mask', 'rgba(0, 0, 0, 0.45)'],
      ['edge', 'rgb(47, 124, 246)'],
      ['record-edge', 'rgb(229, 55, 43)'],
    ]) {
      const p = await e.abrir(`scroll.html?mode=${modo}`, config(), { viewport: { width: 200, height: 20 } });
      await p.waitForSelector('.scroll-' + modo);
      assert.equal(await p.$eval('.scroll-' + modo, (d) => getComputedStyle(d).backgroundColor), color);
      await p.keyboard.press('Escape');
      await p.waitForTimeout(250);
      assert.equal((await llamadas(p, 'scroll_mac_status')).length, 0);
      assert.equal((await llamadas(p, 'scroll_mac_action')).length, 0);
    }
  });
});
