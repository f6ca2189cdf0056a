// The pinned-capture and text-result pages in chromium against the stand-in
// bridge; also writes their screenshots (light and dark) to artifacts.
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

const RUTA = '/tmp/dornavel/pins/pin-20260101-101010123.png';
const pinConfig = (respuestas = {}) => ({
  label: 'pin-0',
  respuestas: { copy_pinned: { valor: null }, save_pinned: { valor: '/home/ana/x.png' }, pinned_text: { valor: null }, ...respuestas },
});

async function abrirPin(config = pinConfig(), ruta = RUTA, opciones = { viewport: { width: 480, height: 300 } }) {
  const consulta = ruta === null ? '' : `?imagen=${encodeURIComponent(ruta)}`;
  const p = await e.abrir(`pin.html${consulta}`, config, opciones);
  await p.waitForSelector('.pin');
  return p;
}

// A stand-in picture for the pinned file (the asset protocol is the shell's).
async function pintarImagen(p) {
  await p.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 480;
    c.height = 300;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 480, 300);
    grad.addColorStop(0, '#2b5876');
    grad.addColorStop(1, '#4e4376');
    g.fillStyle = grad;
    g.fillRect(0, 0, 480, 300);
    g.fillStyle = '#fff';
    g.font = '28px sans-serif';
    g.fillText('Pinned capture', 40, 160);
    document.querySelector('.pin-imagen').src = c.toDataURL();
  });
}

describe('pin page', () => {
  it('shows the image by its asset address and runs each button on that path', async () => {
    const p = await abrirPin();
    assert.equal(
      await p.getAttribute('.pin-imagen', 'src'),
      'asset://localhost/tmp/dornavel/pins/pin-20260101-101010123.png',
    );
    await p.hover('.pin');
    await p.click('[data-accion="copiar"]');
    await p.getByRole('status').getByText('Copiada').waitFor();
    await p.click('[data-accion="guardar"]');
    await p.getByRole('status').getByText('Guardada').waitFor();
    await p.click('[data-accion="texto"]');
    await p.getByRole('status').getByText('Texto extraído').waitFor();
    for (const cmd of ['copy_pinned', 'save_pinned', 'pinned_text'])
      assert.deepEqual((await llamadas(p, cmd)).map((l) => l.args), [{ path: RUTA }]);
    const titulos = await p.$$eval('.pin-boton', (bs) => bs.map((b) => b.title));
    assert.deepEqual(titulos, ['Copiar · Ctrl+C', 'Guardar · Ctrl+S', 'Extraer texto · T', 'Cerrar · Esc']);
    await p.click('[data-accion="cerrar"]');
    await esperarLlamada(p, 'plugin:window|close');
    assert.deepEqual(p.errores, []);
  });

  it('answers its keys: Ctrl+C with the buttons hidden, Ctrl+S, T twice, Escape', async () => {
    const p = await abrirPin(pinConfig({ pinned_text: { valor: null, retraso: 200 } }));
    await p.mouse.move(1, 1);
    await p.mouse.move(-10, -10);
    assert.equal(await p.$eval('.pin-botones', (b) => getComputedStyle(b).opacity), '0');
    await p.keyboard.press('Control+c');
    await esperarLlamada(p, 'copy_pinned');
    await p.keyboard.press('Control+s');
    await esperarLlamada(p, 'save_pinned');
    await p.keyboard.press('t');
    await p.keyboard.press('t');
    // The second request is not held back behind the first.
    assert.equal((await esperarLlamada(p, 'pinned_text', 2)).length, 2);
    await p.keyboard.press('Alt+t');
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'plugin:window|close');
    assert.equal((await llamadas(p, 'pinned_text')).length, 2);
  });

  it('shows native failures as red notices and stays open', async () => {
    const config = { ...pinConfig({ pinned_text: { error: 'No he encontrado texto en esa captura.' } }), ajustes: { language: 'en' } };
    const p = await abrirPin(config);
    await p.waitForFunction(() => document.documentElement.lang === 'en');
    await p.keyboard.press('t');
    const alerta = p.getByRole('alert');
    await alerta.getByText('I found no text in that shot.').waitFor();
    assert.match(await alerta.getAttribute('class'), /pin-aviso-mal/);
    assert.equal((await llamadas(p, 'plugin:window|close')).length, 0);
  });

  it('without an image parameter shows nothing and every action fails with the path error', async () => {
    const error = 'esa imagen no es una captura anclada';
    const p = await abrirPin(
      pinConfig({ copy_pinned: { error }, save_pinned: { error }, pinned_text: { error } }),
      null,
    );
    assert.equal(await p.$('.pin-imagen'), null);
    await p.keyboard.press('Control+c');
    await p.getByRole('alert').getByText(error).waitFor();
    assert.deepEqual((await llamadas(p, 'copy_pinned')).map((l) => l.args), [{ path: '' }]);
  });

  it('double click closes; a press on the picture drags the window', async () => {
    const p = await abrirPin();
    await p.mouse.move(100, 200);
    await p.mouse.down();
    await p.mouse.up();
    await esperarLlamada(p, 'plugin:window|start_dragging');
    await p.dblclick('.pin', { position: { x: 100, y: 200 } });
    await esperarLlamada(p, 'plugin:window|close');
  });

  it('stays dark under either theme, set or stored, and writes its screenshots', async () => {
    for (const tema of ['claro', 'oscuro']) {
      const p = await abrirPin(
        { ...pinConfig(), ajustes: { theme: tema }, almacen: { 'dornavel.tema': tema } },
        RUTA,
        { viewport: { width: 480, height: 300 }, colorScheme: tema === 'claro' ? 'light' : 'dark' },
      );
      await pintarImagen(p);
      await p.hover('.pin', { position: { x: 200, y: 150 } });
      await p.click('[data-accion="copiar"]');
      await p.getByRole('status').getByText('Copiada').waitFor();
      await esperarLlamada(p, 'get_settings');
      // A dark bar (#1c1c1f) with light icons.
      const colores = await p.evaluate(() => {
        const g = document.createElement('canvas').getContext('2d');
        g.fillStyle = getComputedStyle(document.querySelector('.pin-boton')).color;
        g.fillRect(0, 0, 1, 1);
        return {
          barra: getComputedStyle(document.querySelector('.pin-botones')).backgroundColor,
          icono: Math.min(...g.getImageData(0, 0, 1, 1).data.slice(0, 3)),
        };
      });
      assert.equal(colores.barra, 'rgb(28, 28, 31)', tema);
      assert.ok(colores.icono > 200, `${tema}: icon lightness ${colores.icono}`);
      await captura(p, `pin-${tema}.png`);
    }
  });
});

const TEXTO = 'Primer párrafo con dos líneas unidas.\n\n第二段中文文字。';
const ocrConfig = (respuestas = {}, ajustes = {}) => ({
  label: 'ocr-result-1',
  ajustes,
  respuestas: { ocr_result_text: { valor: TEXTO }, ocr_result_copy: { valor: null }, ...respuestas },
});

async function abrirOcr(config = ocrConfig(), opciones = { viewport: { width: 620, height: 520 } }) {
  const p = await e.abrir('ocr-result.html', config, opciones);
  await p.waitForSelector('.ocr');
  return p;
}

describe('text result page', () => {
  it('shows the stored text read-only, always light, and copies it', async () => {
    const p = await abrirOcr(ocrConfig({}, { theme: 'oscuro' }), { viewport: { width: 620, height: 520 }, colorScheme: 'dark' });
    const area = p.getByRole('textbox', { name: 'Texto extraído' });
    await p.waitForFunction((t) => document.querySelector('.ocr-texto').value === t, TEXTO);
    assert.equal(await area.getAttribute('readonly'), '');
    assert.equal(await p.getAttribute('html', 'data-tema'), 'claro');
    await esperarLlamada(p, 'plugin:window|set_focus');
    await p.getByRole('button', { name: 'Copiar' }).click();
    await p.getByRole('status').getByText('Texto copiado').waitFor();
    assert.deepEqual((await llamadas(p, 'ocr_result_copy')).map((l) => l.args), [{ text: TEXTO }]);
    await p.getByRole('status').getByText('Texto copiado').waitFor({ state: 'detached' });
    assert.deepEqual(p.errores, []);
  });

  it('copies the edited text, and the edit toggle is disabled while a copy runs', async () => {
    const p = await abrirOcr(ocrConfig({ ocr_result_copy: { valor: null, retraso: 300 } }));
    await p.waitForFunction((t) => document.querySelector('.ocr-texto').value === t, TEXTO);
    await p.getByRole('button', { name: 'Editar texto' }).click();
    const area = p.getByRole('textbox', { name: 'Texto extraído' });
    assert.equal(await area.getAttribute('readonly'), null);
    assert.equal(await p.evaluate(() => document.activeElement?.classList.contains('ocr-texto')), true);
    await p.keyboard.type(' Añadido.');
    await p.getByRole('button', { name: 'Terminar edición' }).waitFor();
    await p.getByRole('button', { name: 'Copiar' }).click();
    assert.equal(await p.getByRole('button', { name: 'Terminar edición' }).isDisabled(), true);
    const [copia] = await esperarLlamada(p, 'ocr_result_copy');
    assert.equal(copia.args.text, TEXTO + ' Añadido.');
    await p.getByRole('status').getByText('Texto copiado').waitFor();
    assert.equal(await p.getByRole('button', { name: 'Terminar edición' }).isDisabled(), false);
  });

  it('a text of blanks and line breaks cannot be copied', async () => {
    const p = await abrirOcr(ocrConfig({ ocr_result_text: { valor: ' \n\n \t' } }));
    await p.waitForFunction(() => document.querySelector('.ocr-texto').value.length > 0);
    assert.equal(await p.getByRole('button', { name: 'Copiar' }).isDisabled(), true);
  });

  it('a forgotten window shows the native text translated and keeps what it has', async () => {
    const gone = 'OCR result window is no longer available.';
    const p = await abrirOcr(ocrConfig({ ocr_result_text: { error: gone } }, { language: 'en' }));
    await p.getByRole('alert').getByText('This text result is no longer available.').waitFor();
    assert.equal(await p.getByRole('textbox').inputValue(), '');
    assert.equal(await p.getByRole('button', { name: 'Copy' }).isDisabled(), true);

    const q = await abrirOcr(ocrConfig({ ocr_result_copy: { error: gone } }));
    await q.waitForFunction((t) => document.querySelector('.ocr-texto').value === t, TEXTO);
    await q.getByRole('button', { name: 'Copiar' }).click();
    await q.getByRole('alert').getByText(gone).waitFor();
    assert.equal(await q.getByRole('textbox').inputValue(), TEXTO);
  });

  it('the header drags and its button closes', async () => {
    const p = await abrirOcr();
    await p.click('.ocr-titulo');
    await esperarLlamada(p, 'plugin:window|start_dragging');
    await p.getByRole('button', { name: 'Cerrar' }).click();
    await esperarLlamada(p, 'plugin:window|close');
  });

  it('screenshots with the theme set to light and to dark (the page stays light)', async () => {
    for (const tema of ['claro', 'oscuro']) {
      const p = await abrirOcr(ocrConfig({}, { theme: tema }), {
        viewport: { width: 620, height: 520 },
        colorScheme: tema === 'oscuro' ? 'dark' : 'light',
      });
      await p.waitForFunction((t) => document.querySelector('.ocr-texto').value === t, TEXTO);
      await captura(p, `ocr-result-${tema}.png`);
    }
  });
});
