// The editor page in chromium against the stand-in bridge: the request it
// sends, the aspect lock, the crop rules, the Escape ladder and closing.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

async function abrirEditor(config = {}) {
  const p = await e.abrir('editor.html?session=abc1234567', { label: 'editor-0', ...config });
  await p.waitForSelector('.editor-barra');
  return p;
}

// A drag over the annotation layer between two points in fractions.
async function arrastrar(p, a, b) {
  const caja = await p.locator('.editor-capa').boundingBox();
  await p.mouse.move(caja.x + a[0] * caja.width, caja.y + a[1] * caja.height);
  await p.mouse.down();
  await p.mouse.move(caja.x + b[0] * caja.width, caja.y + b[1] * caja.height, { steps: 4 });
  await p.mouse.up();
}

const ultimaPeticion = async (p) => (await llamadas(p, 'export_media')).at(-1).args.request;

describe('editor page', () => {
  it('loads the session, titles the window and sends the request in its shape', async () => {
    const p = await abrirEditor();
    const [info] = await esperarLlamada(p, 'session_info');
    assert.deepEqual(info.args, { sessionId: 'abc1234567' });
    const titulo = await esperarLlamada(p, 'plugin:window|set_title');
    assert.equal(titulo[0].args.title, 'Quilmark · Editor · 1000 × 500');

    await p.keyboard.press('2');
    await arrastrar(p, [0.1, 0.1], [0.4, 0.5]);
    await p.keyboard.press('5');
    await arrastrar(p, [0.6, 0.6], [0.6, 0.6]);
    await p.click('[data-accion="guardar"]');
    await esperarLlamada(p, 'export_media');
    const r = await ultimaPeticion(p);
    assert.deepEqual(Object.keys(r), [
      'sessionId', 'format', 'width', 'height', 'quality', 'margin', 'background', 'shadow', 'annotations', 'crop',
      'destination', 'file', 'copyToClipboard',
    ]);
    assert.equal(r.sessionId, 'abc1234567');
    assert.deepEqual([r.format, r.width, r.height, r.quality, r.margin, r.background, r.shadow], ['png', 1000, 500, 80, 0, 'blanco', true]);
    assert.equal(r.destination, '/home/ana/Imágenes/Quilmark');
    assert.equal(r.file, null);
    assert.equal(r.crop, null);
    assert.deepEqual(r.annotations.map((a) => [a.kind, a.text]), [['box', ''], ['step', '1']]);
    assert.ok(Math.abs(r.annotations[0].x1 - 0.1) < 0.01 && Math.abs(r.annotations[0].y2 - 0.5) < 0.01);
    await p.getByText('abrir carpeta').waitFor();

    // Save as: the dialog's path becomes `file`; the clipboard button copies.
    await p.click('[data-formato="jpg"]');
    await p.click('[data-accion="guardar-como"]');
    await esperarLlamada(p, 'export_media', 2);
    const [dialogo] = await llamadas(p, 'pick_save_file');
    assert.deepEqual(dialogo.args, { extension: 'jpg', directory: '/home/ana/Imágenes/Quilmark' });
    assert.equal((await ultimaPeticion(p)).file, '/home/ana/Capturas/elegida.jpg');
    await p.click('[data-accion="copiar"]');
    await esperarLlamada(p, 'export_media', 3);
    assert.equal((await ultimaPeticion(p)).copyToClipboard, true);
    await p.getByText('Copiado: el archivo y su ruta').waitFor();
    assert.deepEqual(p.errores, []);
  });

  it('keeps the proportion while locked and resets the size with the crop', async () => {
    const p = await abrirEditor();
    const ancho = p.locator('[data-campo="ancho"]');
    const alto = p.locator('[data-campo="alto"]');
    await ancho.fill('3');
    await ancho.press('Tab');
    assert.equal(await alto.inputValue(), '2');
    await ancho.fill('1000');
    await ancho.press('Tab');
    assert.equal(await alto.inputValue(), '500');
    // A side above 99999 is clamped, and the output then shrunk, in
    // proportion, under the pixel cap.
    await ancho.fill('250000');
    await ancho.press('Tab');
    const w = Number(await ancho.inputValue());
    const h = Number(await alto.inputValue());
    assert.ok(w * h <= 100_000_000 && w * h > 99_000_000, `${w} × ${h}`);
    assert.ok(Math.abs(w / h - 2) < 0.01, `${w} × ${h}`);
    await p.click('[data-accion="proporcion"]');
    await alto.fill('120');
    await alto.press('Tab');
    assert.equal(await ancho.inputValue(), String(w));

    // A crop of half the width and the full height: 500 × 500, size reset.
    await p.keyboard.press('c');
    await arrastrar(p, [0.25, 0], [0.75, 1]);
    assert.equal(await p.textContent('[data-accion="recortar"]'), '500 × 500');
    assert.equal(await ancho.inputValue(), '500');
    assert.equal(await alto.inputValue(), '500');
    await p.click('[data-accion="guardar"]');
    await esperarLlamada(p, 'export_media');
    const r = await ultimaPeticion(p);
    assert.deepEqual([r.width, r.height], [500, 500]);
    assert.ok(Math.abs(r.crop.x1 - 0.25) < 0.01 && Math.abs(r.crop.x2 - 0.75) < 0.01 && r.crop.y1 === 0 && r.crop.y2 === 1);

    // Still in crop mode: cropping to (almost) everything removes the crop.
    await arrastrar(p, [0, 0], [1, 1]);
    assert.equal(await p.textContent('[data-accion="recortar"]'), 'Recortar');
    assert.equal(await ancho.inputValue(), '1000');
  });

  it('climbs the Escape ladder, then discards the session and destroys the window', async () => {
    const p = await abrirEditor();
    await p.keyboard.press('c');
    await p.keyboard.press('Escape');
    assert.equal(await p.getAttribute('[data-accion="recortar"]', 'class'), 'editor-boton');
    await p.keyboard.press('1');
    assert.equal(await p.getAttribute('[data-herramienta="arrow"]', 'aria-pressed'), 'true');
    await p.keyboard.press('Escape');
    assert.equal(await p.getAttribute('[data-herramienta="arrow"]', 'aria-pressed'), 'false');
    assert.equal((await llamadas(p, 'discard_session')).length, 0);
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'plugin:window|destroy');
    const orden = (await llamadas(p)).map((l) => l.cmd).filter((c) => c === 'discard_session' || c === 'plugin:window|destroy');
    assert.deepEqual(orden, ['discard_session', 'plugin:window|destroy']);
  });

  it('answers the close request, destroying the window even when discarding fails', async () => {
    const p = await abrirEditor({ respuestas: { discard_session: { error: 'falló' } } });
    await emitir(p, 'quilmark://close-requested', null);
    await esperarLlamada(p, 'plugin:window|destroy');
  });

  it('shows progress only for its own export and Ctrl+S exports from a field', async () => {
    const p = await abrirEditor({ respuestas: { export_media: { retraso: 400 } } });
    await emitir(p, 'dornavel://export-progress', { stage: 'reading', done: 0, total: 1 });
    assert.equal(await p.locator('.editor-progreso').count(), 0);
    await p.locator('[data-campo="ancho"]').focus();
    await p.keyboard.press('Control+s');
    await p.locator('.editor-progreso').waitFor();
    assert.equal(await p.getAttribute('[data-accion="guardar"]', 'disabled'), '');
    await emitir(p, 'dornavel://export-progress', { stage: 'encoding', done: 1, total: 2 });
    assert.equal(await p.getAttribute('.editor-progreso', 'aria-valuenow'), '50');
    await p.locator('.editor-progreso').waitFor({ state: 'detached' });
    assert.equal((await llamadas(p, 'export_media')).length, 1);
  });

  it('commits a typed size on Enter, Tab or leaving the field, and flushes it before Ctrl+S', async () => {
    const p = await abrirEditor();
    const ancho = p.locator('[data-campo="ancho"]');
    const alto = p.locator('[data-campo="alto"]');
    // Cleared with Backspace and typed anew: nothing snaps while typing.
    await ancho.click();
    await p.keyboard.press('End');
    for (let i = 0; i < 4; i++) await p.keyboard.press('Backspace');
    assert.equal(await ancho.inputValue(), '');
    assert.equal(await alto.inputValue(), '500');
    await p.keyboard.type('800');
    assert.equal(await ancho.inputValue(), '800');
    await p.keyboard.press('Control+s');
    await esperarLlamada(p, 'export_media');
    const r = await ultimaPeticion(p);
    assert.deepEqual([r.width, r.height], [800, 400]);
    assert.equal(await alto.inputValue(), '400');
    await p.getByText('abrir carpeta').waitFor();

    // Enter commits in the field; leaving it commits too; an emptied field
    // left alone goes back to the size in force.
    await alto.fill('300');
    assert.equal(await ancho.inputValue(), '800');
    await alto.press('Enter');
    assert.equal(await ancho.inputValue(), '600');
    await ancho.fill('20');
    await p.click('.editor-panel h2');
    assert.equal(await alto.inputValue(), '10');
    await ancho.fill('');
    await ancho.press('Tab');
    assert.equal(await ancho.inputValue(), '20');
    // A click on Guardar straight from a typed field exports the typed size.
    await ancho.fill('100');
    await p.click('[data-accion="guardar"]');
    await esperarLlamada(p, 'export_media', 2);
    assert.deepEqual([(await ultimaPeticion(p)).width, (await ultimaPeticion(p)).height], [100, 50]);
    assert.deepEqual(p.errores, []);
  });

  for (const como of ['close request', 'Escape']) {
    it(`holds a close (${como}) until the running export has written its file`, async () => {
      const p = await abrirEditor({ respuestas: { export_media: { retraso: 700 } } });
      await p.click('[data-accion="guardar"]');
      await p.locator('.editor-progreso').waitFor();
      if (como === 'Escape') await p.keyboard.press('Escape');
      else await emitir(p, 'quilmark://close-requested', null);
      await esperarLlamada(p, 'plugin:window|destroy');
      const fake = await p.evaluate(() => ({ archivos: window.__fake.archivos, llamadas: window.__fake.llamadas.map((l) => l.cmd) }));
      assert.deepEqual(fake.archivos, ['/home/ana/Capturas/dornavel-1.png']);
      const orden = fake.llamadas.filter((c) => ['export_media', 'discard_session', 'plugin:window|destroy'].includes(c));
      assert.deepEqual(orden, ['export_media', 'discard_session', 'plugin:window|destroy']);
    });
  }

  it('stays dark whatever the theme setting', async () => {
    const p = await abrirEditor({ ajustes: { theme: 'claro' }, almacen: { 'dornavel.tema': 'claro' } });
    await esperarLlamada(p, 'get_settings');
    assert.notEqual(await p.evaluate(() => document.documentElement.dataset.tema), 'claro');
    assert.equal(await p.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 22, 24)');
  });

  it('shows a missing session id and a failed session as text', async () => {
    const sin = await e.abrir('editor.html', { label: 'editor-0' });
    await sin.getByText('Falta el identificador de sesión').waitFor();
    const mal = await e.abrir('editor.html?session=zz', { label: 'editor-0', respuestas: { session_info: { error: 'sesión desconocida: zz' } } });
    await mal.getByRole('alert').getByText('sesión desconocida: zz').waitFor();
  });
});
