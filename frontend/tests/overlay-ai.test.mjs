// The overlay toolbar's AI parts in chromium against the stand-in bridge:
// submitting the selection (once per capture), layer splitting, the output
// ratio picker and the style picker.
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

const W = 1280;
const H = 720;
const ana = { id: '123e4567-e89b-12d3-a456-426614174000', address: 'ana@example.com', provider: 'email' };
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

const tinta = {
  id: 'tinta',
  revision: 2,
  name: { en: 'Ink', es: 'Tinta', 'zh-CN': '水墨' },
  single_profile: 'single_tinta_v1',
  multi_profile: 'multi_tinta_v1',
  default_ratio: '4:3',
};

// An overlay with a 300 × 200 selection at (500, 100) and its toolbar.
async function conSeleccion({ idioma = 'es', tema = 'claro', ...config } = {}) {
  const conIdioma = { ...payload, settings: { ...payload.settings, language: idioma, theme: tema } };
  const p = await e.abrir('overlay.html?monitor=1', { label: 'overlay-1', payload: conIdioma, usuario: ana, ...config }, {
    viewport: { width: W, height: H },
  });
  abiertas.push(p);
  await esperarLlamada(p, 'overlay_listo');
  await p.mouse.move(500, 100);
  await p.mouse.down();
  await p.mouse.move(650, 200);
  await p.mouse.move(800, 300);
  await p.mouse.up();
  await p.locator('.barra').waitFor();
  return p;
}

const region = { x: 2420, y: 100, width: 300, height: 200 };

describe('overlay: AI submission', () => {
  it('sends the selection with the generation; the capture ends on success', async () => {
    const p = await conSeleccion();
    await p.getByRole('button', { name: 'AI 整理' }).click();
    const [envio] = await esperarLlamada(p, 'submit_ai_task');
    assert.deepEqual(envio.args, { region, annotations: [], generation: 7 });
    await p.locator('.barra').waitFor({ state: 'detached' });
    const [tarea] = await p.evaluate(() => window.__fake.tareas);
    assert.equal(tarea.status, 'processing');
    assert.equal(tarea.layerDecomposition, false);
  });

  it('asks for layers from the toolbox menu', async () => {
    const p = await conSeleccion();
    await p.locator('[data-boton="caja"]').click();
    await p.getByRole('menuitem', { name: 'Separar capas' }).click();
    const [envio] = await esperarLlamada(p, 'submit_ai_task');
    assert.deepEqual(envio.args, { region, annotations: [], generation: 7, layerDecomposition: true });
  });

  it('shows a refusal translated, keeps the selection and lets the user try again', async () => {
    const p = await conSeleccion({ usuario: null, idioma: 'en' });
    await p.locator('[data-boton="ai"]').click();
    await p.getByRole('alert').getByText('Sign in on the account page of the settings to use AI Arrange').waitFor();
    await p.locator('[data-boton="ai"]:enabled').waitFor();
    await p.evaluate((u) => (window.__fake.usuario = u), ana);
    await p.locator('[data-boton="ai"]').click();
    await esperarLlamada(p, 'submit_ai_task', 2);
    await p.locator('.barra').waitFor({ state: 'detached' });
    assert.equal((await p.evaluate(() => window.__fake.tareas)).length, 1);
  });

  it('sends one request for a double click while the first is on its way', async () => {
    const p = await conSeleccion({ respuestas: { submit_ai_task: { valor: null, retraso: 800 } } });
    await p.locator('[data-boton="ai"]').dblclick();
    assert.equal(await p.locator('[data-boton="ai"]').isDisabled(), true);
    await p.keyboard.press('Enter');
    await p.waitForTimeout(1000);
    assert.equal((await llamadas(p, 'submit_ai_task')).length, 1);
    assert.equal((await llamadas(p, 'capture_still')).length, 0);
  });
});

describe('overlay: output ratio picker', () => {
  it('starts from the settings, stores a choice and shows a refusal inside the pop-up', async () => {
    const p = await conSeleccion({ ajustes: { aiOutputRatio: '4:3' } });
    const boton = p.locator('[data-boton="proporcion"]');
    await p.waitForFunction(() => document.querySelector('[data-boton="proporcion"]')?.textContent === '4:3');
    assert.equal(await boton.getAttribute('title'), 'Proporción de salida · 4:3');
    await boton.click();
    const grupo = p.getByRole('group', { name: 'Elegir proporción' });
    assert.deepEqual(await grupo.locator('button').allTextContents(), ['Auto', '1:1', '3:4', '4:3', '9:16', '16:9']);
    assert.equal(await grupo.getByRole('button', { name: '4:3' }).getAttribute('aria-pressed'), 'true');
    await grupo.getByRole('button', { name: '16:9' }).click();
    assert.deepEqual((await esperarLlamada(p, 'set_ai_output_ratio'))[0].args, { ratio: '16:9' });
    await grupo.waitFor({ state: 'detached' });
    assert.equal(await boton.textContent(), '16:9');

    await p.evaluate(() => (window.__fake.respuestas.set_ai_output_ratio = { error: '不支持的输出比例' }));
    await boton.click();
    await grupo.getByRole('button', { name: 'Auto' }).click();
    await p.getByRole('alert').getByText('不支持的输出比例').waitFor();
    assert.equal(await boton.textContent(), '16:9');
    // Escape only closes the pop-up: the capture stays.
    await p.keyboard.press('Escape');
    await grupo.waitFor({ state: 'detached' });
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
    assert.equal(await p.evaluate(() => document.activeElement?.dataset.boton), 'proporcion');
  });

  it('an event that arrives while the settings are read wins over them', async () => {
    const p = await conSeleccion({ ajustes: { aiOutputRatio: '1:1' }, respuestas: { get_settings: { retraso: 700 } } });
    await emitir(p, 'quilmark://output-ratio', '9:16');
    await p.waitForTimeout(900);
    assert.equal(await p.locator('[data-boton="proporcion"]').textContent(), '9:16');
  });
});

describe('overlay: style picker', () => {
  it('shows the chosen style, selects another and falls back to the built-in name', async () => {
    const catalogo = { version: 3, styles: [payloadMinimal(), tinta], client_version: '' };
    const p = await conSeleccion({ catalogo, ajustes: { aiStyle: 'tinta' } });
    const boton = p.getByRole('button', { name: '整理风格' });
    await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.textContent === 'Tinta');
    await boton.click();
    const menu = p.getByRole('menu', { name: '整理风格' });
    assert.equal(await menu.getByRole('menuitemradio', { name: 'Tinta' }).getAttribute('aria-checked'), 'true');
    await menu.getByRole('menuitemradio', { name: 'Minimalista' }).click();
    assert.deepEqual((await esperarLlamada(p, 'select_style'))[0].args, { id: 'minimal' });
    await menu.waitFor({ state: 'detached' });
    assert.equal(await boton.textContent(), 'Minimalista');

    await emitir(p, 'quilmark://style-selected', 'desconocido');
    await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.title === 'Minimalista');

    await p.evaluate(() => (window.__fake.respuestas.select_style = { error: 'disco lleno' }));
    await boton.click();
    await menu.getByRole('menuitemradio', { name: 'Tinta' }).click();
    await menu.getByRole('alert').getByText('风格选择失败，请重试').waitFor();
    assert.equal(await boton.getAttribute('title'), 'Minimalista');
  });

  it('takes a catalog that arrives by event', async () => {
    const p = await conSeleccion({ idioma: 'zh-CN', ajustes: { aiStyle: 'tinta' } });
    await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.textContent === '极简');
    await emitir(p, 'quilmark://styles-changed', { version: 4, styles: [payloadMinimal(), tinta], client_version: '' });
    await p.waitForFunction(() => document.querySelector('[data-boton="estilo"]')?.textContent === '水墨');
  });
});

describe('overlay: AI pictures', () => {
  for (const tema of ['claro', 'oscuro']) {
    it(`writes the toolbar with each picker open (${tema})`, async () => {
      const catalogo = { version: 3, styles: [payloadMinimal(), tinta], client_version: '' };
      const p = await conSeleccion({ catalogo, tema });
      await p.locator('[data-boton="proporcion"]').click();
      await p.getByRole('group', { name: 'Elegir proporción' }).waitFor();
      await captura(p, `overlay-proporcion-${tema}.png`);
      await p.keyboard.press('Escape');
      await p.locator('[data-boton="estilo"]').click();
      await p.getByRole('menu', { name: '整理风格' }).waitFor();
      await captura(p, `overlay-estilo-${tema}.png`);
    });
  }
});

function payloadMinimal() {
  return {
    id: 'minimal',
    revision: 1,
    name: { en: 'Minimal', es: 'Minimalista', 'zh-CN': '极简' },
    single_profile: 'single_minimal_v1',
    multi_profile: 'multi_minimal_v1',
    default_ratio: 'auto',
  };
}
