// The AI tasks section of the main window in chromium against the stand-in
// bridge: the list and its live updates, the stage and thumbnails, the
// actions, layer tasks, the lightbox and the strip; pictures of the section
// in every language, light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { arrancar, captura, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

const ana = { id: '123e4567-e89b-12d3-a456-426614174000', address: 'ana@example.com', provider: 'email' };
const ai = '/home/ana/.local/share/quilmark/ai';

function tarea(id, cambios = {}) {
  return {
    id,
    ownerId: ana.id,
    status: 'completed',
    createdAt: '2026-12-16T08:30:00Z',
    updatedAt: '2026-12-16T08:31:00Z',
    originalPath: `${ai}/originals/${id}/1.png`,
    originalPaths: [`${ai}/originals/${id}/1.png`],
    multiImage: false,
    outputRatio: 'auto',
    promptProfile: 'single_minimal_v1',
    outputLanguage: 'es',
    resultPath: `/home/ana/Imágenes/Quilmark-AI-${id}.png`,
    error: null,
    attempt: 1,
    remoteJobId: 'job_' + id,
    recoverable: false,
    pendingRegeneration: false,
    layerDecomposition: false,
    layers: [],
    ...cambios,
  };
}

const capa = (id, i, zIndex, name) => ({
  index: i,
  zIndex,
  name,
  description: '',
  width: 480,
  height: 300,
  boundingBox: null,
  path: `${ai}/layers/${id}/${i}.png`,
});

const capas = tarea('capas', {
  layerDecomposition: true,
  createdAt: '2026-12-16T09:00:00Z',
  layers: [capa('capas', 0, 0, 'Fondo'), capa('capas', 1, 2, ''), capa('capas', 2, 5, 'Título')],
});
const hecha = tarea('hecha', { attempt: 2 });
const enCurso = tarea('en-curso', { status: 'processing', resultPath: null, recoverable: true, remoteJobId: null });
const fallida = tarea('fallida', { status: 'failed', resultPath: null, error: '截图已失效，请重新截图后整理', recoverable: true });
const varias = tarea('varias', { multiImage: true, originalPaths: [`${ai}/originals/varias/1.png`, `${ai}/originals/varias/2.png`] });

async function abrirAi(config = {}, opciones = {}) {
  const p = await e.abrir('index.html', { usuario: ana, ...config }, opciones);
  await p.waitForSelector('main[data-section]', { state: 'attached' });
  await p.click('[data-seccion="ai"]');
  await p.waitForSelector('[data-ai]');
  return p;
}

const accion = (p, a) => p.locator(`[data-accion="${a}"]`);
const baldosa = (p, id) => p.locator(`.ai-baldosa[data-tarea="${id}"]`);
const conImagen = (p, sel) => p.waitForFunction((s) => document.querySelector(s)?.src?.startsWith('blob:'), sel);
const ultimas = async (p, cmd) => (await llamadas(p, cmd)).map((l) => l.args);

describe('AI tasks section', () => {
  it('the settings window asked for from the tray lands on the gallery', async () => {
    const p = await e.abrir('index.html', { usuario: ana, tareas: [hecha] });
    await p.waitForSelector('main[data-section="app"]');
    await emitir(p, 'dornavel://settings-shown', null);
    await p.waitForSelector('main[data-section="ai"] [data-ai="galeria"]');
    await conImagen(p, '.ai-previa');
  });

  it('an empty list says so, counts 0 and disables every action', async () => {
    const p = await abrirAi();
    await p.getByText('Todavía no hay tareas').waitFor();
    await p.getByText('Haz una captura y pulsa AI 整理: el resultado aparecerá aquí').waitFor();
    assert.equal(await p.locator('.ai-cabecera').textContent(), 'AI 整理');
    assert.equal(await p.locator('.ai-cuenta').textContent(), '0 tareas');
    for (const a of ['original', 'borrar', 'reintentar', 'copiar', 'guardar']) assert.equal(await accion(p, a).isDisabled(), true, a);
    assert.deepEqual(p.errores, []);
  });

  it('shows the first task, loads thumbnails and follows ai-task-updated to a finished result', async () => {
    const p = await abrirAi({ tareas: [hecha, enCurso, fallida] });
    await conImagen(p, '.ai-previa');
    assert.equal(await p.locator('.ai-intento').textContent(), 'Generación n.º 2');
    assert.equal(await p.locator('.ai-cabecera .ai-insignia').textContent(), 'Completada');
    // The selected tile reuses the stage's picture; one fetch for both.
    await conImagen(p, '.ai-baldosa.elegida img');
    assert.deepEqual(await ultimas(p, 'ai_result_bytes'), [{ id: 'hecha' }]);
    assert.equal(await baldosa(p, 'en-curso').locator('img').count(), 0);

    await baldosa(p, 'en-curso').click();
    await p.getByText('Entendiendo la captura y reorganizándola…').waitFor();
    assert.equal(await p.locator('.ai-escenario').getAttribute('aria-busy'), 'true');
    assert.equal(await accion(p, 'borrar').isDisabled(), true);
    assert.equal(await accion(p, 'reintentar').isDisabled(), true);
    assert.equal(await accion(p, 'reintentar').textContent(), 'Seguir procesando');
    await accion(p, 'original').click();
    assert.deepEqual((await esperarLlamada(p, 'open_ai_original'))[0].args, { id: 'en-curso' });

    await p.evaluate(() =>
      window.__fake.actualizarTarea('en-curso', { status: 'completed', resultPath: '/home/ana/Imágenes/nueva.png', recoverable: false }),
    );
    await conImagen(p, '.ai-previa');
    await p.waitForFunction(() => document.querySelector('.ai-baldosa[data-tarea="en-curso"] .ai-insignia')?.textContent === 'Completada');
    assert.ok((await llamadas(p, 'list_ai_tasks')).length >= 2);

    await baldosa(p, 'fallida').click();
    await p.locator('.ai-vacio-texto').getByText('截图已失效，请重新截图后整理').waitFor();
    assert.equal(await p.locator('.ai-cabecera .ai-insignia').textContent(), 'Fallida');
    assert.deepEqual(p.errores, []);
  });

  it('a processing task that waits for a free worker can be deleted, not retried', async () => {
    const enCola = tarea('en-cola', { status: 'processing', resultPath: null, recoverable: true, remoteJobId: null, queued: true });
    const p = await abrirAi({ tareas: [enCurso, enCola] });
    await baldosa(p, 'en-cola').click();
    assert.equal(await accion(p, 'reintentar').isDisabled(), true);
    await accion(p, 'borrar').click();
    await baldosa(p, 'en-cola').waitFor({ state: 'detached' });
    assert.deepEqual((await llamadas(p, 'delete_ai_task'))[0].args, { id: 'en-cola' });
    assert.equal(await accion(p, 'borrar').isDisabled(), true);  // the running one is selected now
    assert.deepEqual(p.errores, []);
  });

  it('deleting the selected task selects the first remaining one; failures go to the error line', async () => {
    const p = await abrirAi({ tareas: [hecha, fallida, varias], respuestas: { copy_ai_result: { error: 'Unable to copy the image' } } });
    await baldosa(p, 'fallida').click();
    await accion(p, 'borrar').click();
    await baldosa(p, 'fallida').waitFor({ state: 'detached' });
    assert.deepEqual((await llamadas(p, 'delete_ai_task'))[0].args, { id: 'fallida' });
    assert.equal(await baldosa(p, 'hecha').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.locator('.ai-cuenta').textContent(), '2 tareas');

    await accion(p, 'copiar').click();
    assert.deepEqual((await esperarLlamada(p, 'copy_ai_result'))[0].args, { id: 'hecha' });
    await p.getByRole('alert').getByText('Unable to copy the image').waitFor();
    // Selecting another task clears the error line.
    await baldosa(p, 'varias').click();
    await p.getByRole('alert').waitFor({ state: 'detached' });
    assert.equal(await accion(p, 'original').textContent(), 'Ver todos los originales');
    await accion(p, 'guardar').click();
    assert.deepEqual((await esperarLlamada(p, 'save_ai_result_as'))[0].args, { id: 'varias' });
  });

  it('a layer task lists its layers in order, sends the chosen one and goes back to the original after a retry', async () => {
    const p = await abrirAi({ tareas: [capas, hecha] });
    const lista = p.getByRole('listbox', { name: 'Elegir la capa que se ve' });
    await lista.waitFor();
    assert.deepEqual(await lista.getByRole('option').evaluateAll((os) => os.map((o) => o.getAttribute('aria-label'))), ['Imagen original', 'Fondo', 'Capa 2', 'Título']);
    assert.equal(await p.locator('.ai-intento').count(), 0);
    await conImagen(p, '.ai-previa');
    await accion(p, 'copiar').click();
    assert.deepEqual((await esperarLlamada(p, 'copy_ai_result'))[0].args, { id: 'capas', layer: -1 });

    await lista.getByRole('option', { name: 'Título' }).click();
    assert.equal(await p.getByRole('dialog').count(), 0);
    await accion(p, 'guardar').click();
    assert.deepEqual((await esperarLlamada(p, 'save_ai_result_as'))[0].args, { id: 'capas', layer: 2 });
    await lista.getByRole('option', { name: 'Título' }).focus();
    await p.keyboard.press('Home');
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Imagen original');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('ArrowDown');
    assert.equal(await lista.getByRole('option', { name: 'Capa 2' }).getAttribute('aria-selected'), 'true');
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Capa 2');

    await accion(p, 'reintentar').click();
    await p.getByText('Separando capas…').waitFor();
    assert.deepEqual((await llamadas(p, 'retry_ai_task'))[0].args, { id: 'capas' });
    await p.evaluate((c) => window.__fake.actualizarTarea('capas', { status: 'completed', recoverable: false, resultPath: c }), capas.layers[0].path);
    await lista.waitFor();
    assert.equal(await lista.getByRole('option', { name: 'Imagen original' }).getAttribute('aria-selected'), 'true');

    // Another task sends no layer at all.
    await baldosa(p, 'hecha').click();
    await accion(p, 'copiar').click();
    assert.deepEqual((await esperarLlamada(p, 'copy_ai_result', 2))[1].args, { id: 'hecha' });
  });

  it('opens the lightbox from the stage and closes it from its button and its backdrop', async () => {
    const p = await abrirAi({ tareas: [hecha] });
    await conImagen(p, '.ai-previa');
    await p.locator('.ai-previa').click();
    const caja = p.getByRole('dialog', { name: 'Resultado a tamaño completo' });
    await caja.waitFor();
    assert.equal(await p.evaluate(() => document.activeElement?.textContent), 'Cerrar la vista grande');
    await p.keyboard.press('Enter');
    await caja.waitFor({ state: 'detached' });
    await p.getByRole('button', { name: 'Ver en grande' }).click();
    await caja.waitFor();
    await p.mouse.click(5, 5);
    await caja.waitFor({ state: 'detached' });
  });

  it('the wheel scrolls the strip sideways, but not with Control held', async () => {
    const muchas = Array.from({ length: 12 }, (_, i) => tarea('t' + i, { status: 'failed', resultPath: null, error: 'x' }));
    const p = await abrirAi({ tareas: muchas });
    await baldosa(p, 't11').waitFor();
    const tira = p.locator('.ai-tira');
    await tira.hover();
    await p.mouse.wheel(0, 200);
    await p.waitForFunction(() => document.querySelector('.ai-tira').scrollLeft === 200);
    await p.keyboard.down('Control');
    await p.mouse.wheel(0, 200);
    await p.keyboard.up('Control');
    await p.waitForTimeout(200);
    assert.equal(await tira.evaluate((el) => el.scrollLeft), 200);
  });

  it('says the AI service is not configured when the commands answer so', async () => {
    const p = await abrirAi({ sinServicioAi: true });
    await p.getByRole('status').getByText('La IA no está configurada en esta versión').waitFor();
    const q = await abrirAi({ sinServicioAi: true, ajustes: { language: 'en' } });
    await q.getByText('AI is not configured in this version').waitFor();
  });

  it('speaks the interface language, leaving the layer names the service gave as they are', async () => {
    const textos = {
      es: {
        vacio: ['Todavía no hay tareas', 'Haz una captura y pulsa AI 整理: el resultado aparecerá aquí', '0 tareas'],
        insignia: 'Completada',
        acciones: ['Ver original', 'Volver a generar', 'Copiar', 'Guardar'],
        borrar: 'Eliminar',
        capas: ['Separar capas', 'Capas', 'Elegir la capa que se ve'],
        nombres: ['Imagen original', 'Fondo', 'Capa 2', 'Título'],
        recientes: ['Recientes', '4 tareas', 'Tareas recientes'],
        tipos: ['Separación en capas', 'AI 整理', 'Varias imágenes'],
        grande: ['Ver en grande', 'Resultado a tamaño completo', 'Cerrar la vista grande'],
        enCurso: ['En curso', 'Entendiendo la captura y reorganizándola…', 'Seguir procesando', 'Ver todos los originales', 'Generación n.º 1'],
      },
      en: {
        vacio: ['No tasks yet', 'Take a capture and click AI Arrange: the result will appear here', '0 tasks'],
        insignia: 'Done',
        acciones: ['View original', 'Regenerate', 'Copy', 'Save'],
        borrar: 'Delete',
        capas: ['Split layers', 'Layers', 'Choose the layer to preview'],
        nombres: ['Original image', 'Background', 'Layer 2', 'Título'],
        recientes: ['Recent', '4 tasks', 'Recent tasks'],
        tipos: ['Layer split', 'AI Arrange', 'AI Batch'],
        grande: ['Enlarge', 'Full-size result', 'Close the full-size view'],
        enCurso: ['Processing', 'Understanding the capture and rearranging it…', 'Continue processing', 'View all originals', 'Generation 1'],
      },
      'zh-CN': {
        vacio: ['暂无任务', '截图后点击 AI 整理，结果会显示在这里', '0 个任务'],
        insignia: '已完成',
        acciones: ['查看原图', '重新生成', '复制', '保存'],
        borrar: '删除',
        capas: ['拆分图层', '图层', '选择预览图层'],
        nombres: ['原图', '底图', '图层 2', 'Título'],
        recientes: ['最近整理', '4 个任务', '最近整理任务'],
        tipos: ['图层拆分', 'AI 整理', '多图整理'],
        grande: ['放大预览', '整理结果大图', '关闭大图'],
        enCurso: ['正在处理', '正在理解截图并重新编排…', '继续处理', '查看全部原图', '第 1 次生成'],
      },
    };
    const texto = (p, sel) => p.locator(sel).first().textContent();
    const nombre = (p, sel) => p.locator(sel).first().getAttribute('aria-label');
    // The in-progress task of several images, recoverable.
    const multiEnCurso = tarea('multi', { status: 'processing', resultPath: null, recoverable: true, multiImage: true });
    for (const [idioma, q] of Object.entries(textos)) {
      const ajustes = { language: idioma };
      const v = await abrirAi({ ajustes });
      await v.locator('.ai-vacio-texto').getByText(q.vacio[0]).waitFor();
      assert.deepEqual([await texto(v, '.ai-vacio-texto'), await texto(v, '.ai-pista'), await texto(v, '.ai-cuenta')], q.vacio, idioma);
      await v.context().close();

      const p = await abrirAi({ tareas: [capas, hecha, varias, multiEnCurso], ajustes });
      await conImagen(p, '.ai-previa');
      assert.equal(await texto(p, '.ai-cabecera .ai-insignia'), q.insignia, idioma);
      const acciones = [];
      for (const a of ['original', 'reintentar', 'copiar', 'guardar']) acciones.push(await accion(p, a).textContent());
      assert.deepEqual(acciones, q.acciones, idioma);
      assert.equal(await accion(p, 'borrar').getAttribute('aria-label'), q.borrar, idioma);
      assert.equal(await accion(p, 'borrar').getAttribute('title'), q.borrar, idioma);
      assert.deepEqual([await nombre(p, '.ai-capas'), await texto(p, '.ai-capas-titulo'), await nombre(p, '.ai-capas-lista')], q.capas, idioma);
      assert.deepEqual(await p.locator('.ai-capa').evaluateAll((os) => os.map((o) => [o.getAttribute('aria-label'), o.title, o.textContent])), q.nombres.map((n) => [n, n, n]), idioma);
      assert.deepEqual([await texto(p, '.ai-recientes-linea span'), await texto(p, '.ai-cuenta'), await nombre(p, '.ai-tira')], q.recientes, idioma);
      assert.deepEqual(await p.locator('.ai-baldosa-titulo').evaluateAll((ts) => ts.slice(0, 3).map((t) => t.textContent)), q.tipos, idioma);

      await p.getByRole('button', { name: q.grande[0] }).click();
      const caja = p.getByRole('dialog', { name: q.grande[1] });
      await caja.waitFor();
      assert.equal(await caja.locator('img').getAttribute('alt'), q.grande[1], idioma);
      await caja.getByRole('button', { name: q.grande[2] }).click();
      await caja.waitFor({ state: 'detached' });

      await baldosa(p, 'multi').click();
      await p.locator('.ai-vacio-texto').getByText(q.enCurso[1]).waitFor();
      assert.deepEqual(
        [await texto(p, '.ai-cabecera .ai-insignia'), await texto(p, '.ai-vacio-texto'), await accion(p, 'reintentar').textContent(), await accion(p, 'original').textContent(), await texto(p, '.ai-intento')],
        q.enCurso,
        idioma,
      );
      assert.deepEqual(p.errores, [], idioma);
      await p.context().close();
    }
  });

  it('writes pictures of the section in every language, light and dark', async () => {
    const hechas = [];
    for (const idioma of ['es', 'en', 'zh-CN'])
      for (const tema of ['claro', 'oscuro']) {
        const p = await abrirAi({ tareas: [capas, hecha, enCurso, fallida, varias], ajustes: { language: idioma, theme: tema } });
        await conImagen(p, '.ai-previa');
        await conImagen(p, '.ai-capa[data-capa="-1"] img');
        await conImagen(p, '.ai-capa[data-capa="2"] img');
        await conImagen(p, '.ai-baldosa[data-tarea="hecha"] img');
        hechas.push(await captura(p, `main-ai-${idioma}-${tema}.png`));
        await p.context().close();
      }
    for (const f of hechas) assert.ok(statSync(f).size > 1000, f);
  });
});
