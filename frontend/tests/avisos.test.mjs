// The completion toast and the submission prompt in chromium against the
// stand-in bridge, which keeps their sequence numbers as the native side does.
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

async function abrir(pagina, label, tam, { idioma = 'es', esquema = 'light', movimiento = 'reduce', antes } = {}) {
  const p = await e.abrir(`${pagina}.html`, { label, ajustes: { language: idioma } }, {
    viewport: { width: tam[0], height: tam[1] },
    colorScheme: esquema,
    reducedMotion: movimiento,
  });
  abiertas.push(p);
  if (antes) await p.evaluate(antes);
  return p;
}

const aviso = (p) => p.evaluate(() => ({ ...window.__fake.aviso }));

describe('completion toast', () => {
  const textos = {
    es: ['Organización completada', 'Guardado', 'Ver resultado organizado'],
    en: ['Arrangement complete', 'Saved', 'View arranged result'],
    'zh-CN': ['整理完成', '已保存', '查看整理结果'],
  };
  for (const [idioma, [titulo, detalle, etiqueta]] of Object.entries(textos))
    for (const esquema of ['light', 'dark'])
      it(`announces in ${idioma} (${esquema})`, async () => {
        const p = await abrir('completion-toast', 'completion-toast', [280, 72], { idioma, esquema });
        assert.equal(await p.title(), 'Quilmark · 整理完成');
        await esperarLlamada(p, 'completion_toast_ready');
        await p.evaluate(() => window.__fake.anunciarCompletada());
        await esperarLlamada(p, 'completion_toast_present');
        const estado = p.getByRole('status');
        await estado.getByText(titulo).waitFor();
        await estado.getByText(detalle).waitFor();
        await p.getByRole('button', { name: etiqueta }).waitFor();
        assert.equal(await p.evaluate(() => document.documentElement.lang), idioma);
        await captura(p, `aviso-${idioma}-${esquema}.png`);
        assert.deepEqual(p.errores, []);
      });

  it('opens the AI section for the current announcement only', async () => {
    const p = await abrir('completion-toast', 'completion-toast', [280, 72], {
      antes: () => window.__fake.anunciarCompletada(),
    });
    // The window was made by the first announcement: the page asks for it.
    await esperarLlamada(p, 'completion_toast_ready');
    assert.deepEqual((await esperarLlamada(p, 'completion_toast_present')).map((l) => l.args), [{ sequence: 1 }]);
    assert.equal((await aviso(p)).visible, true);
    await p.evaluate(() => window.__fake.anunciarCompletada());
    await esperarLlamada(p, 'completion_toast_present', 2);
    await p.getByRole('button', { name: 'Ver resultado organizado' }).click();
    await esperarLlamada(p, 'completion_toast_open');
    await p.waitForFunction(() => !window.__fake.aviso.visible);
    assert.deepEqual(await p.evaluate(() => window.__fake.abiertos), ['ai']);
    assert.deepEqual((await llamadas(p, 'completion_toast_open')).map((l) => l.args), [{ sequence: 2 }]);
    // Finished: neither the close button nor a second click asks again.
    await p.getByRole('button', { name: 'Cerrar notificación' }).click();
    await p.getByRole('button', { name: 'Ver resultado organizado' }).click();
    await p.waitForTimeout(300);
    assert.equal((await llamadas(p, 'completion_toast_dismiss')).length + (await llamadas(p, 'completion_toast_open')).length, 1);
  });

  it('stays while the pointer rests on it and goes four seconds after it leaves', async () => {
    const p = await abrir('completion-toast', 'completion-toast', [280, 72], { movimiento: 'no-preference' });
    await esperarLlamada(p, 'completion_toast_ready');
    await p.mouse.move(140, 36);
    await p.evaluate(() => window.__fake.anunciarCompletada());
    await esperarLlamada(p, 'completion_toast_present');
    await p.waitForTimeout(5000);
    assert.deepEqual(await llamadas(p, 'completion_toast_dismiss'), []);
    await p.mouse.move(300, 100);
    const salida = await p.evaluate(() => performance.now());
    const [fin] = await esperarLlamada(p, 'completion_toast_dismiss');
    assert.ok(fin.t - salida >= 4000 + 160 - 50, `${fin.t - salida} ms`);
    assert.equal(await p.getAttribute('.aviso', 'data-leaving'), 'true');
    assert.equal((await aviso(p)).visible, false);
  });

  it('ignores payloads that are not sequence numbers', async () => {
    const p = await abrir('completion-toast', 'completion-toast', [280, 72]);
    await esperarLlamada(p, 'completion_toast_ready');
    for (const v of [0, -1, 1.5, '3', null]) await emitir(p, 'quilmark://completion-toast', v);
    await p.waitForTimeout(300);
    assert.equal(await p.locator('.aviso').count(), 0);
    assert.equal(await p.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.deepEqual(await llamadas(p, 'completion_toast_present'), []);
  });
});

describe('submission prompt', () => {
  for (const esquema of ['light', 'dark'])
    it(`flashes "Empezar a organizar" and is hidden once (${esquema})`, async () => {
      const p = await abrir('submission-feedback', 'submission-feedback', [132, 132], { esquema, idioma: esquema === 'dark' ? 'zh-CN' : 'es' });
      assert.equal(await p.title(), 'Quilmark · 开始整理');
      await esperarLlamada(p, 'submission_feedback_ready');
      await p.evaluate(() => window.__fake.anunciarEnvio());
      await esperarLlamada(p, 'submission_feedback_present');
      await p.getByRole('status').getByText(esquema === 'dark' ? '开始整理' : 'Empezar a organizar').waitFor();
      assert.equal(await p.evaluate(() => getComputedStyle(document.body).pointerEvents), 'none');
      await captura(p, `destello-${esquema}.png`);
      await esperarLlamada(p, 'submission_feedback_dismiss');
      // The native 1.2 s timer comes after the page's dismiss and finds nothing to do.
      await p.waitForTimeout(600);
      assert.equal(await p.evaluate(() => window.__fake.destello.ocultaciones), 1);
    });

  it('a second prompt within the first one\'s second restarts it; only the newer one is dismissed by the page', async () => {
    const p = await abrir('submission-feedback', 'submission-feedback', [132, 132], { movimiento: 'no-preference' });
    await esperarLlamada(p, 'submission_feedback_ready');
    await p.evaluate(() => window.__fake.anunciarEnvio());
    await esperarLlamada(p, 'submission_feedback_present');
    const primero = await p.locator('.destello').elementHandle();
    await p.waitForTimeout(300);
    await p.evaluate(() => window.__fake.anunciarEnvio());
    await esperarLlamada(p, 'submission_feedback_present', 2);
    assert.equal(await primero.evaluate((el) => el.isConnected), false);
    await esperarLlamada(p, 'submission_feedback_dismiss');
    await p.waitForTimeout(1500);
    assert.deepEqual((await llamadas(p, 'submission_feedback_dismiss')).map((l) => l.args), [{ sequence: 2 }]);
    assert.equal(await p.evaluate(() => window.__fake.destello.ocultaciones), 1);
  });
});
