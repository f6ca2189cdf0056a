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
const config = (respuestas = {}) => ({
  label: 'mac-scroll-a1-toolbar',
  respuestas: { scroll_mac_status: { valor: estado() }, scroll_mac_action: { valor: true }, ...respuestas },
});
const responder = (p, cmd, r) => p.evaluate(([c, v]) => (window.__fake.respuestas[c] = v), [cmd, r]);
const PUNTO =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function barra(respuestas) {
  const p = await e.abrir('scroll.html?mode=toolbar', config(respuestas), { viewport: { width: 440, height: 76 } });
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
      await p.$$eval('.scroll-boton', (bs) => bs.map((b) => b.dataset.accion)),
      ['multi', 'cancel', 'edit', 'save', 'copy'],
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
