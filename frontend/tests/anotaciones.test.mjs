// The overlay's annotation tools in chromium against the stand-in bridge:
// drawing with each tool, the keep rules, undo and redo, the eraser, the
// last shape's handles, texts (editing, wrap, rotation, the size field), the
// remap when the selection moves, the Escape ladder and what is sent with a
// region action; writes pictures of each tool's options, light and dark.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, captura, esperarLlamada, llamadas } from './entorno.mjs';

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
const monitor = { id: 0, label: 'LEFT', x: 0, y: 0, width: W, height: H, scale: 1, isPrimary: true };

async function abrir(tema = 'claro', idioma = 'es') {
  const payload = {
    monitor,
    workArea: { x: 0, y: 0, width: W, height: 690 },
    generation: 3,
    windows: [],
    settings: { theme: tema, language: idioma, captureFlow: 'toolbar', showMagnifier: true },
    screenNumber: 1,
    screenCount: 1,
    lastRegion: null,
  };
  // Every copy is refused, so that the capture (and its marks) stays for the
  // next step, as it does in the application after a failed action.
  const respuestas = { capture_still: { error: 'disco lleno' } };
  const p = await e.abrir(
    'overlay.html?monitor=0',
    { label: 'overlay-0', payload, respuestas },
    { viewport: { width: W, height: H } },
  );
  abiertas.push(p);
  await esperarLlamada(p, 'overlay_listo');
  return p;
}

async function arrastrar(p, x1, y1, x2, y2, pasos = 2) {
  await p.mouse.move(x1, y1);
  await p.mouse.down();
  for (let i = 1; i <= pasos; i++) await p.mouse.move(x1 + ((x2 - x1) * i) / pasos, y1 + ((y2 - y1) * i) / pasos);
  await p.mouse.up();
}

// A selection of 400 × 200 at (200, 100), then the tool.
const SEL = { x: 200, y: 100, width: 400, height: 200 };
async function conHerramienta(p, h) {
  await arrastrar(p, SEL.x, SEL.y, SEL.x + SEL.width, SEL.y + SEL.height);
  if (h) await p.locator(`[data-herramienta="${h}"]`).click();
}
const fx = (x) => (x - SEL.x) / SEL.width;
const fy = (y) => (y - SEL.y) / SEL.height;

// The annotations sent with the n-th capture_still.
async function enviadas(p, n = 1) {
  return (await esperarLlamada(p, 'capture_still', n))[n - 1].args.annotations;
}
// Enter, and the annotations it sent; returns once the page has its answer
// (while the action runs the page ignores undo and drags).
async function copiar(p, n = 1) {
  await p.keyboard.press('Enter');
  const a = await enviadas(p, n);
  await p.locator('[data-boton="copiar"]:enabled').waitFor();
  return a;
}

describe('drawing', () => {
  it('a box and an arrow go out as fractions of the selection with the colour and size', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 250, 130, 350, 230);
    await p.locator('[data-opcion="arrow"]').click();
    await p.locator('[data-color-opcion="#0a9bff"]').click();
    await arrastrar(p, 400, 250, 550, 150);
    assert.deepEqual(await copiar(p), [
      { kind: 'box', x1: fx(250), y1: fy(130), x2: fx(350), y2: fy(230), color: '#ef4444', size: 4, text: '', points: [] },
      { kind: 'arrow', x1: fx(400), y1: fy(250), x2: fx(550), y2: fy(150), color: '#0a9bff', size: 4, text: '', points: [] },
    ]);
  });

  it('keep rules: a brush click keeps one point, a box click nothing, a 0 × 30 drag a line but no box', async () => {
    const p = await abrir();
    await conHerramienta(p, 'brush');
    await p.mouse.click(300, 150);
    await p.locator('[data-herramienta="shape"]').click();
    await p.mouse.click(320, 160);
    await arrastrar(p, 330, 120, 330, 150);
    await p.locator('[data-opcion="line"]').click();
    await arrastrar(p, 340, 120, 340, 150);
    const a = await copiar(p);
    assert.deepEqual(
      a.map((m) => [m.kind, m.points.length]),
      [
        ['brush', 1],
        ['line', 0],
      ],
    );
  });

  it('a mosaic stroke keeps every point; a mosaic box is sent as its box', async () => {
    const p = await abrir();
    await conHerramienta(p, 'mosaic');
    await arrastrar(p, 250, 150, 350, 150, 4);
    await p.locator('[data-opcion="mosaic-box"]').click();
    await arrastrar(p, 400, 150, 500, 250);
    const a = await copiar(p);
    assert.equal(a[0].kind, 'mosaic');
    assert.equal(a[0].size, 20);
    assert.equal(a[0].points.length, 5);
    assert.deepEqual(a[1], { kind: 'mosaic_box', x1: fx(400), y1: fy(150), x2: fx(500), y2: fy(250), color: '#ef4444', size: 20, text: '', points: [] });
  });

  it('tools toggle, reset the size, and the wheel changes it within the range', async () => {
    const p = await abrir();
    await conHerramienta(p, 'eraser');
    const valor = () => p.locator('.valor-tamano').textContent();
    assert.equal(await valor(), '20');
    await p.mouse.move(400, 200);
    for (let i = 0; i < 50; i++) await p.mouse.wheel(0, -10);
    await p.waitForFunction(() => document.querySelector('.valor-tamano')?.textContent === '64');
    await p.locator('[data-herramienta="eraser"]').click();
    assert.equal(await p.locator('.panel-opciones').count(), 0);
    await p.locator('[data-herramienta="brush"]').click();
    assert.equal(await valor(), '4');
  });
});

describe('history', () => {
  it('undo removes the last mark, redo brings it back, the buttons follow', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    assert.equal(await p.locator('[data-boton="deshacer"]').isDisabled(), true);
    await arrastrar(p, 250, 130, 350, 230);
    await arrastrar(p, 400, 130, 500, 230);
    await p.keyboard.press('Control+z');
    assert.equal(await p.locator('[data-boton="rehacer"]').isDisabled(), false);
    await p.keyboard.press('Control+y');
    await p.locator('[data-boton="deshacer"]').click();
    await p.locator('[data-boton="deshacer"]').click();
    await p.keyboard.press('Control+Shift+z');
    const a = await copiar(p);
    assert.deepEqual(
      a.map((m) => m.x1),
      [fx(250)],
    );
  });

  it('moving the selection keeps marks on screen; undo restores them at their remapped place', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 250, 130, 350, 230);
    await arrastrar(p, 400, 130, 500, 230);
    await p.keyboard.press('Escape');
    // The tool is off: a drag inside the selection moves it by (+100, +50).
    await arrastrar(p, 300, 200, 400, 250);
    await p.keyboard.press('Control+z');
    const a = await copiar(p);
    const r = (await llamadas(p, 'capture_still'))[0].args.region;
    assert.deepEqual(r, { x: 300, y: 150, width: 400, height: 200 });
    assert.equal(a.length, 1);
    assert.ok(Math.abs(a[0].x1 - (250 - 300) / 400) < 1e-9);
    assert.ok(Math.abs(a[0].y2 - (230 - 150) / 200) < 1e-9);
  });
});

describe('eraser', () => {
  it('one stroke across three marks removes them in one step; undo brings all three back', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 220, 150, 280, 250);
    await arrastrar(p, 300, 150, 380, 250);
    await p.locator('[data-opcion="line"]').click();
    await arrastrar(p, 450, 120, 450, 280);
    await p.locator('[data-opcion="box"]').click();
    await arrastrar(p, 500, 260, 580, 290);
    await p.locator('[data-herramienta="eraser"]').click();
    await arrastrar(p, 210, 200, 590, 200, 6);
    assert.deepEqual((await copiar(p, 1)).map((m) => m.y1), [fy(260)]);
    await p.keyboard.press('Control+z');
    assert.equal((await copiar(p, 2)).length, 4);
  });

  it('hides the mouse cursor and shows a circle of the eraser size', async () => {
    const p = await abrir();
    await conHerramienta(p, 'eraser');
    await p.mouse.move(400, 200);
    await p.mouse.move(410, 210);
    const c = await p.locator('.cursor-borrador').boundingBox();
    assert.equal(Math.round(c.width), 20);
    assert.equal(await p.locator('.capa').evaluate((el) => getComputedStyle(el).cursor), 'none');
  });
});

describe('the last shape', () => {
  it('moves against the edge without changing size; a corner across the opposite one leaves 0.002', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 300, 150, 400, 250);
    assert.equal(await p.locator('[data-asa-forma]').count(), 4);
    // Drag the body (its left edge) far to the right.
    await arrastrar(p, 300, 200, 900, 200);
    let a = await copiar(p);
    assert.ok(Math.abs(a[0].x2 - 1) < 1e-9 && Math.abs(a[0].x1 - 0.75) < 1e-9, JSON.stringify(a[0]));
    const nw = await p.locator('[data-asa-forma="nw"]').boundingBox();
    await arrastrar(p, nw.x + 5, nw.y + 5, 700, 400);
    a = await copiar(p, 2);
    assert.ok(Math.abs(a[0].x2 - a[0].x1 - 0.002) < 1e-9 && Math.abs(a[0].y2 - a[0].y1 - 0.002) < 1e-9, JSON.stringify(a[0]));
  });

  it('a slide of the size slider changes the selected shape as one step', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 300, 150, 400, 250);
    const barra = await p.locator('.control-tamano input').boundingBox();
    await arrastrar(p, barra.x + 30, barra.y + barra.height / 2, barra.x + barra.width + 40, barra.y + barra.height / 2, 6);
    await p.locator('[data-boton="copiar"]').click();
    assert.equal((await enviadas(p, 1))[0].size, 12);
    await p.locator('[data-boton="deshacer"]').click();
    await p.locator('[data-boton="copiar"]').click();
    const a = await enviadas(p, 2);
    assert.equal(a.length, 1);
    assert.equal(a[0].size, 4);
  });

  it('the options change the selected shape as one step', async () => {
    const p = await abrir();
    await conHerramienta(p, 'shape');
    await arrastrar(p, 300, 150, 400, 250);
    await p.locator('[data-color-opcion="#22c55e"]').click();
    assert.equal((await copiar(p, 1))[0].color, '#22c55e');
    await p.keyboard.press('Control+z');
    assert.equal((await copiar(p, 2))[0].color, '#ef4444');
  });
});

describe('texts', () => {
  const area = (p) => p.getByLabel('Contenido del texto');

  it('a typed text goes out as a text_image PNG over its box; Shift+Enter breaks the line', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    await p.mouse.click(300, 150);
    await area(p).waitFor();
    await p.keyboard.type('hola');
    await p.keyboard.press('Shift+Enter');
    await p.keyboard.type('mundo');
    await p.keyboard.press('Enter');
    assert.equal(await area(p).count(), 0);
    assert.equal(await p.locator('.texto-marca').textContent(), 'hola\nmundo');
    await p.keyboard.press('Escape');
    const [m] = await copiar(p);
    assert.equal(m.kind, 'text_image');
    assert.equal(m.rotation, 0);
    assert.equal(m.size, 24);
    assert.match(m.text, /^data:image\/png;base64,/);
    assert.ok(Math.abs(m.x1 - fx(300)) < 1e-9 && Math.abs(m.y1 - fy(150)) < 1e-9);
    // The picture is the box in image pixels, with some ink in it.
    const { w, h, tinta } = await p.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, img.width, img.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return { w: img.width, h: img.height, tinta: n };
    }, m.text);
    assert.equal(w, Math.ceil((m.x2 - m.x1) * 400 - 1e-9));
    assert.equal(h, Math.ceil((m.y2 - m.y1) * 200 - 1e-9));
    assert.ok(tinta > 50, `ink pixels ${tinta}`);
  });

  it('a new text left empty is dropped by a press away; an existing one cleared is deleted', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    await p.mouse.click(300, 150);
    await area(p).waitFor();
    await p.mouse.click(500, 250);
    assert.equal(await area(p).count(), 0);
    await p.mouse.click(300, 150);
    await p.keyboard.type('uno');
    await p.keyboard.press('Enter');
    await p.locator('.texto-marca').click();
    await area(p).fill('  ');
    await p.keyboard.press('Enter');
    assert.equal(await p.locator('.texto-marca').count(), 0);
    await p.keyboard.press('Escape');
    assert.deepEqual(await copiar(p), []);
    await p.keyboard.press('Control+z');
    await p.keyboard.press('Enter');
    assert.equal((await enviadas(p, 2)).length, 1);
  });

  it('Escape abandons an edit only, then turns the tool off, then cancels', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    await p.mouse.click(300, 150);
    await p.keyboard.type('nada');
    await p.keyboard.press('Escape');
    assert.equal(await area(p).count(), 0);
    assert.equal(await p.locator('.texto-marca').count(), 0);
    assert.equal(await p.locator('.panel-opciones').count(), 1);
    await p.keyboard.press('Escape');
    assert.equal(await p.locator('.panel-opciones').count(), 0);
    assert.equal((await llamadas(p, 'cancel_capture')).length, 0);
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'cancel_capture');
  });

  it('turned by 90° with the rotate button, it goes out over its rotated bounds', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    await p.mouse.click(300, 150);
    await p.keyboard.type('girado');
    const girar = await p.getByLabel('Girar el texto').boundingBox();
    const caja = await p.locator('.editor-texto').boundingBox();
    const cx = caja.x + caja.width / 2;
    const cy = caja.y + caja.height / 2;
    await arrastrar(p, girar.x + girar.width / 2, girar.y + girar.height / 2, cx + 150, cy);
    await p.keyboard.press('Enter');
    await p.keyboard.press('Escape');
    const [m] = await copiar(p);
    // The 160 × 60 box turned by 90°: 60 wide and 160 high about its centre.
    assert.equal(m.kind, 'text_image');
    assert.equal(m.rotation, 0);
    assert.ok(Math.abs((m.x2 - m.x1) * 400 - 60) < 1e-6, JSON.stringify(m));
    assert.ok(Math.abs((m.y2 - m.y1) * 200 - 160) < 1e-6, JSON.stringify(m));
    assert.ok(Math.abs((m.x1 + m.x2) / 2 - fx(380)) < 1e-9);
  });

  // Whether a press at the centre of the control labelled `etiqueta` lands on it.
  async function alcanzable(p, etiqueta) {
    const b = await p.getByLabel(etiqueta).boundingBox();
    const x = b.x + b.width / 2;
    const y = b.y + b.height / 2;
    const dentro = x >= 0 && y >= 0 && x < W && y < H;
    return dentro && (await p.evaluate(([px, py, l]) => !!document.elementFromPoint(px, py)?.closest(`[aria-label="${l}"]`), [x, y, etiqueta]));
  }
  const controles = [
    'Girar el texto',
    'Eliminar el texto',
    'Cambiar el tamaño del texto por arriba a la izquierda',
    'Cambiar el tamaño del texto por arriba a la derecha',
    'Cambiar el tamaño del texto por abajo a la derecha',
    'Cambiar el tamaño del texto por abajo a la izquierda',
    'Mover el texto por arriba',
  ];

  it('every control of a text box at the top of the selection can be reached', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    await p.mouse.click(300, SEL.y + 2);
    await p.keyboard.type('arriba');
    for (const c of controles) assert.ok(await alcanzable(p, c), c);
    // The rotate button, 36 px above the selection, still turns the text.
    const girar = await p.getByLabel('Girar el texto').boundingBox();
    const caja = await p.locator('.editor-texto').boundingBox();
    await arrastrar(p, girar.x + girar.width / 2, girar.y + girar.height / 2, caja.x + caja.width / 2 + 150, caja.y + caja.height / 2);
    assert.match(await p.locator('.editor-texto').getAttribute('style'), /rotate\(90deg\)/);
  });

  it('names the text box and its controls in the interface language', async () => {
    const nombres = {
      en: ['Text content', 'Move the text by its top edge', 'Resize the text from the top-left corner', 'Rotate the text', 'Delete the text'],
      'zh-CN': ['文本内容', '移动文本 top', '缩放文本 nw', '旋转文本', '删除文本'],
    };
    for (const [idioma, quiere] of Object.entries(nombres)) {
      const p = await abrir('claro', idioma);
      await conHerramienta(p, 'text');
      await p.mouse.click(300, 150);
      await p.locator('.editor-texto').waitFor();
      const todas = await p.locator('.editor-texto [aria-label]').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
      assert.equal(todas.length, 11, idioma);
      for (const n of quiere) assert.ok(todas.includes(n), `${idioma}: ${n} in ${todas}`);
    }
  });

  it('at the top of the screen the rotate button sits below the box and turns it from there', async () => {
    const p = await abrir();
    await arrastrar(p, 0, 0, 400, 200);
    await p.locator('[data-herramienta="text"]').click();
    await p.mouse.click(100, 2);
    await p.keyboard.type('arriba');
    for (const c of controles) assert.ok(await alcanzable(p, c), c);
    const girar = await p.getByLabel('Girar el texto').boundingBox();
    const caja = await p.locator('.editor-texto').boundingBox();
    assert.ok(girar.y > caja.y + caja.height, JSON.stringify([girar, caja]));
    const borrar = await p.getByLabel('Eliminar el texto').boundingBox();
    assert.ok(borrar.y > caja.y + caja.height && borrar.x > caja.x + caja.width, JSON.stringify([borrar, caja]));
    // Dragged to the right of the centre from below: the box's bottom points
    // right, so its top turns to the left.
    await arrastrar(p, girar.x + girar.width / 2, girar.y + girar.height / 2, caja.x + caja.width / 2 + 150, caja.y + caja.height / 2);
    assert.match(await p.locator('.editor-texto').getAttribute('style'), /rotate\((270|-90)deg\)/);
  });

  it('the size field: 300 becomes 256 on leaving it, an empty entry reverts; keys stay in it', async () => {
    const p = await abrir();
    await conHerramienta(p, 'text');
    const campo = p.getByRole('spinbutton', { name: 'Tamaño' });
    await campo.fill('300');
    await campo.press('Enter');
    assert.equal(await campo.inputValue(), '256');
    await campo.fill('');
    await campo.press('a');
    await campo.blur();
    assert.equal(await campo.inputValue(), '256');
    await campo.fill('40');
    assert.equal(await campo.inputValue(), '40');
    assert.equal((await llamadas(p, 'capture_still')).length, 0);
    await p.mouse.click(300, 150);
    await p.keyboard.type('x');
    await p.keyboard.press('Enter');
    await p.keyboard.press('Escape');
    assert.equal((await copiar(p))[0].size, 40);
  });
});

describe('pictures', () => {
  const casos = [
    ['shape', async (p) => {
      await arrastrar(p, 260, 140, 380, 240);
      await p.locator('[data-opcion="arrow"]').click();
      await arrastrar(p, 420, 240, 560, 130);
    }],
    ['brush', async (p) => arrastrar(p, 240, 260, 560, 140, 8)],
    ['text', async (p) => {
      await p.mouse.click(280, 150);
      await p.keyboard.type('Texto de prueba');
    }],
    ['mosaic', async (p) => {
      await p.locator('[data-opcion="mosaic-box"]').click();
      await arrastrar(p, 240, 130, 420, 260);
    }],
    ['eraser', async (p) => {
      await p.mouse.move(400, 200);
      await p.mouse.move(420, 210);
    }],
  ];
  for (const tema of ['claro', 'oscuro']) {
    for (const [h, dibujar] of casos) {
      it(`${h} (${tema})`, async () => {
        const p = await abrir(tema);
        await conHerramienta(p, h);
        await dibujar(p);
        await captura(p, `overlay-anotar-${h}-${tema}.png`);
        assert.deepEqual(p.errores, []);
      });
    }
  }
});
