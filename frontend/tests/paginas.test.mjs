// The main window, tray menu and countdown pages in chromium against the
// stand-in bridge; also writes the main window's screenshots to artifacts.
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

const ajustesDe = (ls) => ls.map((l) => l.args.settings);

async function abrirAjustes(config = {}, opciones) {
  const p = await e.abrir('index.html', config, opciones);
  await p.waitForSelector('main[data-section]', { state: 'attached' });
  return p;
}

describe('main window: settings view', () => {
  it('sizes and titles its window and saves a change over a fresh read', async () => {
    const p = await abrirAjustes();
    const ventana = (await llamadas(p)).filter((l) => l.cmd.startsWith('plugin:window|'));
    assert.deepEqual(
      ventana.map((l) => [l.cmd, l.args]),
      [
        ['plugin:window|set_decorations', { decorations: true }],
        ['plugin:window|set_title', { title: 'Quilmark · Settings' }],
        ['plugin:window|set_size', { width: 1000, height: 760 }],
      ],
    );
    assert.equal(await p.textContent('main h1'), 'La app');

    await p.click('[data-seccion="capturar"]');
    // Another window switches the flow after this page read its copy.
    await p.evaluate(() => (window.__fake.ajustes.captureFlow = 'instant'));
    await p.getByRole('switch', { name: 'Incluir el cursor' }).click();
    const [set] = await esperarLlamada(p, 'set_settings');
    assert.equal(set.args.settings.captureFlow, 'instant');
    assert.equal(set.args.settings.captureCursor, true);
    assert.equal('retryShortcuts' in set.args, false);
    const todas = await llamadas(p);
    const i = todas.indexOf(todas.find((l) => l.cmd === 'set_settings'));
    assert.equal(todas[i - 1].cmd, 'get_settings');
    await p.getByText('Guardado').waitFor();
    // The row now shows the flow chosen elsewhere.
    await p.getByText('va directa al portapapeles').waitFor();
    await p.getByText('Guardado').waitFor({ state: 'detached' });
    assert.deepEqual(p.errores, []);
  });

  it('sends two quick switches as two records, the second with both changes', async () => {
    const p = await abrirAjustes({ respuestas: { set_settings: { retraso: 150 } } });
    await p.click('[data-seccion="capturar"]');
    await p.getByRole('switch', { name: 'Copiar al guardar' }).click();
    await p.getByRole('switch', { name: 'Sonido de obturador' }).click();
    const sets = ajustesDe(await esperarLlamada(p, 'set_settings', 2));
    assert.deepEqual(
      sets.map((s) => [s.copyAfterCapture, s.playSound]),
      [
        [true, false],
        [true, true],
      ],
    );
  });

  it('shows a failed save and puts the controls back to the stored values', async () => {
    const p = await abrirAjustes({ respuestas: { set_settings: { error: 'No se ha podido guardar settings.json', retraso: 100 } } });
    await p.click('[data-seccion="capturar"]');
    const sw = p.getByRole('switch', { name: 'Sonido de obturador' });
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await p.getByRole('alert').getByText('No se ha podido guardar settings.json').waitFor();
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
  });

  it('records a shortcut from key presses and saves it with the retry flag', async () => {
    const p = await abrirAjustes();
    await p.click('[data-seccion="capturar"]');
    const grabador = p.locator('.grabador');
    assert.deepEqual(await grabador.locator('kbd').allTextContents(), ['Ctrl', 'Shift', '2']);
    await grabador.click();
    await p.keyboard.press('a');
    await p.keyboard.down('Shift');
    await p.keyboard.up('Shift');
    assert.equal(await grabador.textContent(), 'Pulsa las teclas…');
    await p.keyboard.press('Escape');
    await grabador.locator('kbd').first().waitFor();
    assert.deepEqual(await grabador.locator('kbd').allTextContents(), ['Ctrl', 'Shift', '2']);

    await grabador.click();
    await p.keyboard.press('Control+Shift+Digit5');
    const [set] = await esperarLlamada(p, 'set_settings');
    assert.equal(set.args.settings.captureShortcut, 'Control+Shift+Digit5');
    assert.equal(set.args.retryShortcuts, true);
    assert.deepEqual(await grabador.locator('kbd').allTextContents(), ['Ctrl', 'Shift', '5']);

    await grabador.click();
    await p.keyboard.press('F8');
    const sets = await esperarLlamada(p, 'set_settings', 2);
    assert.equal(sets[1].args.settings.captureShortcut, 'F8');

    // A click elsewhere ends recording without a change.
    await grabador.click();
    await p.mouse.click(20, 700);
    await grabador.locator('kbd', { hasText: 'F8' }).waitFor();
    assert.deepEqual(await grabador.locator('kbd').allTextContents(), ['F8']);
  });

  it('marks a shortcut that could not be registered', async () => {
    const p = await abrirAjustes({
      respuestas: { shortcut_status: { valor: { capture: false, printScreen: false, winShiftS: false } } },
    });
    await p.click('[data-seccion="capturar"]');
    await p.getByText('esa combinación está ocupada').waitFor();
    assert.equal(await p.locator('.grabador.ocupado').count(), 1);
  });

  it('applies a language and a theme at once, before the save answers', async () => {
    const p = await abrirAjustes({ respuestas: { set_settings: { retraso: 1500 } } });
    await p.click('.selector');
    await p.click('[role="option"][data-valor="en"]');
    assert.equal(await p.textContent('[data-seccion="app"] span'), 'The app');
    assert.equal(await p.getAttribute('html', 'lang'), 'en');
    await p.click('.segmento[data-valor="oscuro"]');
    assert.equal(await p.getAttribute('html', 'data-tema'), 'oscuro');
    await p.click('.segmento[data-valor="claro"]');
    const material = await esperarLlamada(p, 'set_settings_material', 3);
    assert.deepEqual(material.at(-1).args, { enabled: true, dark: false });
    assert.equal(await p.getAttribute('html', 'data-settings-glass'), 'false');
    const sets = ajustesDe(await esperarLlamada(p, 'set_settings', 3));
    assert.deepEqual(sets.at(-1), { ...sets.at(-1), language: 'en', theme: 'claro' });
  });

  it('follows dornavel://settings-shown to the account or AI section', async () => {
    const p = await abrirAjustes();
    await emitir(p, 'dornavel://settings-shown', 'account');
    await p.waitForSelector('main[data-section="account"]', { state: 'attached' });
    assert.equal(await p.locator('main h1').count(), 0);
    await emitir(p, 'dornavel://settings-shown', 'cuenta');
    await p.waitForSelector('main[data-section="ai"]');
    assert.equal(await p.textContent('main h1'), 'AI 任务');
  });

  it('changes the save folder and empties the editor cache', async () => {
    const p = await abrirAjustes({
      respuestas: {
        cache_stats: { valor: { bytes: 1572864, sessions: 2 } },
        clear_cache: { error: 'cierra el editor antes de vaciar la caché' },
      },
    });
    assert.equal(await p.textContent('.valor-cache'), '1.5 MB');
    await p.click('[data-accion="cambiar"]');
    const [set] = await esperarLlamada(p, 'set_settings');
    assert.equal(set.args.settings.saveDirectory, '/home/ana/Capturas');
    await p.getByText('/home/ana/Capturas').waitFor();
    await p.click('[data-accion="vaciar"]');
    await p.getByText('cierra el editor antes de vaciar la caché').waitFor();
    assert.equal(await p.textContent('.valor-cache'), '1.5 MB');
  });

  it('shows "vacía" and a disabled button without editor sessions', async () => {
    const p = await abrirAjustes();
    assert.equal(await p.textContent('.valor-cache'), 'vacía');
    assert.equal(await p.isDisabled('[data-accion="vaciar"]'), true);
  });

  it('shows its load failure with a retry in place of the frame', async () => {
    const p = await e.abrir('index.html', { respuestas: { get_settings: { error: 'settings.json ilegible' } } });
    await p.getByText('settings.json ilegible').waitFor();
    await p.evaluate(() => delete window.__fake.respuestas.get_settings);
    await p.getByRole('button', { name: 'Reintentar' }).click();
    await p.waitForSelector('main[data-section="app"]');
  });

  it('about: keeps the configured version, lets an early status event win, syncs styles', async () => {
    const p = await abrirAjustes({
      respuestas: {
        'plugin:app|version': { valor: '1.4.0-beta' },
        update_status: { valor: { phase: 'idle', message: '正在检查更新', version: '' }, retraso: 400 },
        sync_styles: { retraso: 100 },
      },
    });
    await p.click('[data-seccion="about"]');
    await emitir(p, 'quilmark://update-status', { phase: 'done', message: '软件与风格已是最新', version: '' });
    await p.getByRole('status').getByText('软件与风格已是最新').waitFor();
    await esperarLlamada(p, 'update_status');
    await p.waitForTimeout(500);
    assert.equal(await p.getByRole('status').textContent(), '软件与风格已是最新');
    assert.equal(await p.textContent('[data-version]'), '0.2.38');
    await p.click('[data-accion="sync"]');
    await p.getByRole('status').getByText('已同步风格版本 7').waitFor();
    assert.deepEqual(
      await p.locator('[data-permiso]').evaluateAll((els) => els.map((el) => el.dataset.estado)),
      ['granted', 'granted'],
    );
  });
});

describe('main window: first run', () => {
  it('walks the welcome, then offers the permission prompt, then the tour', async () => {
    const p = await e.abrir('index.html', { ajustes: { onboarded: false } });
    await p.getByText('Quilmark ya está en marcha').waitFor();
    const titulos = (await llamadas(p, 'plugin:window|set_title')).map((l) => l.args.title);
    assert.deepEqual(titulos, ['Quilmark']);
    assert.deepEqual((await llamadas(p, 'plugin:window|set_size')).map((l) => l.args), [{ width: 840, height: 640 }]);
    // Not acted on in the welcome.
    await emitir(p, 'dornavel://settings-shown', 'account');
    assert.equal(await p.locator('main').count(), 0);
    // The default shortcut is not the first suggestion's text.
    assert.deepEqual(await p.locator('.sugerencia').evaluateAll((b) => b.map((x) => x.getAttribute('aria-pressed'))), [
      'false',
      'false',
      'false',
    ]);
    await p.click('.sugerencia >> nth=1');
    const [s1] = await esperarLlamada(p, 'set_settings');
    assert.equal(s1.args.settings.captureShortcut, 'CmdOrCtrl+Alt+KeyA');
    assert.equal('retryShortcuts' in s1.args, false);
    assert.equal(await p.getAttribute('.sugerencia >> nth=1', 'aria-pressed'), 'true');

    await p.getByRole('button', { name: 'Empezar' }).click();
    await p.click('.opcion-flujo[data-valor="instant"]');
    const sets = await esperarLlamada(p, 'set_settings', 2);
    assert.equal(sets[1].args.settings.captureFlow, 'instant');
    assert.equal(sets[1].args.settings.captureShortcut, 'CmdOrCtrl+Alt+KeyA');
    await p.getByRole('button', { name: 'Siguiente' }).click();
    await p.getByText('se copia al portapapeles').waitFor();
    assert.equal(await p.textContent('.paso-de'), 'Paso 3 de 3');
    await p.getByRole('button', { name: 'Todo listo' }).click();

    const finales = await esperarLlamada(p, 'set_settings', 3);
    assert.equal(finales[2].args.settings.onboarded, true);
    await p.waitForSelector('main[data-section]', { state: 'attached' });
    const dialogo = p.getByRole('dialog', { name: '权限设置' });
    await dialogo.waitFor();
    assert.equal(await p.locator('.tour').count(), 0);
    assert.equal(await p.evaluate(() => localStorage.getItem('quilmark.macos.permissions-intro.v1')), '1');
    await p.keyboard.press('Escape');
    await dialogo.waitFor({ state: 'detached' });

    const tarjeta = p.locator('.tour-tarjeta');
    await tarjeta.waitFor();
    assert.equal(await tarjeta.getAttribute('data-paso'), 'secciones');
    await p.waitForSelector('main[data-section="capturar"]');
    await p.waitForSelector('.tour-foco');
    for (let i = 0; i < 5; i++) await p.keyboard.press('ArrowRight');
    assert.equal(await tarjeta.getAttribute('data-paso'), 'ayudar');
    await p.waitForSelector('main[data-section="about"]');
    assert.equal(await p.getByRole('button', { name: 'Listo' }).count(), 1);
    await p.keyboard.press('ArrowLeft');
    assert.equal(await tarjeta.getAttribute('data-paso'), 'archivos');
    await p.keyboard.press('Escape');
    await tarjeta.waitFor({ state: 'detached' });
    assert.deepEqual(p.errores, []);
  });

  it('says in every language that a capture leaves only for the AI and that usage statistics stay unless a service is set', async () => {
    for (const [idioma, dice] of [
      ['es', [/salvo las que envíes a AI 整理/, /estadísticas de uso se guardan en tu carpeta de datos y solo se envían si hay un servicio configurado/]],
      ['en', [/unless you send one to AI Arrange/, /Usage statistics are kept in your data folder and sent only when a service is configured/]],
      ['zh-CN', [/除非你把它发给 AI 整理/, /使用统计数据保存在你的数据文件夹中，只有配置了服务时才会发送/]],
    ]) {
      const p = await e.abrir('index.html', { ajustes: { onboarded: false, language: idioma } });
      const nota = p.locator('.pie-nota');
      await nota.filter({ hasText: dice[0] }).waitFor();
      for (const r of dice) assert.match(await nota.textContent(), r, idioma);
      await p.context().close();
    }
  });

  it('shows no prompt when it was already offered, and the tour at once', async () => {
    const p = await e.abrir('index.html', {
      ajustes: { onboarded: false },
      almacen: { 'quilmark.macos.permissions-intro.v1': '1' },
    });
    await p.getByRole('button', { name: 'Empezar' }).click();
    await p.getByRole('button', { name: 'Siguiente' }).click();
    await p.getByRole('button', { name: 'Todo listo' }).click();
    await p.locator('.tour-tarjeta').waitFor();
    assert.equal(await p.getByRole('dialog', { name: '权限设置' }).count(), 0);
  });

  it('centres the tour card over a dark window when a stop has no anchor', async () => {
    const p = await abrirAjustes();
    await p.evaluate(() => {
      // Anchors vanish as soon as they render.
      const quitar = () => {
        for (const el of document.querySelectorAll('[data-tour]')) el.removeAttribute('data-tour');
      };
      quitar();
      new MutationObserver(quitar).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await p.getByRole('button', { name: 'Tour de los ajustes' }).click();
    await p.locator('.tour-tarjeta').waitFor();
    await p.waitForTimeout(700);
    assert.equal(await p.locator('.tour-oscuro').count(), 1);
    const caja = await p.locator('.tour-tarjeta').boundingBox();
    assert.equal(Math.round(caja.x + caja.width / 2), 500);
  });
});

describe('tray menu', () => {
  it('shows the items with the current shortcut and keeps the window as tall as the menu', async () => {
    const p = await e.abrir('tray-menu.html', { label: 'tray-menu' }, { viewport: { width: 260, height: 300 } });
    await p.waitForSelector('.menu');
    assert.deepEqual(await p.locator('.menu-texto').allTextContents(), ['Capturar región', 'Abrir la carpeta', 'Ajustes', 'Salir']);
    assert.equal(await p.textContent('.menu-atajo'), 'Ctrl+Shift+2');
    assert.equal(await p.textContent('.menu-version'), '0.2.38');
    const [r] = await esperarLlamada(p, 'resize_tray_menu');
    const alto = await p.evaluate(() => Math.ceil(document.querySelector('.menu').getBoundingClientRect().height));
    assert.equal(r.args.height, alto);

    await p.evaluate(() => Object.assign(window.__fake.ajustes, { captureShortcut: 'Super+Shift+KeyS', language: 'en' }));
    await emitir(p, 'dornavel://tray-menu-opened', null);
    await p.getByText('Quit').waitFor();
    assert.equal(await p.textContent('.menu-atajo'), 'Super+Shift+S');
    assert.equal(await p.textContent('.menu-producto'), 'Quilmark');
    await p.waitForTimeout(100);
    assert.equal((await llamadas(p, 'resize_tray_menu')).length, 1);
  });

  it('hides on Escape without an action, and hides before quitting', async () => {
    const p = await e.abrir(
      'tray-menu.html',
      { label: 'tray-menu', respuestas: { 'plugin:window|hide': { valor: null, retraso: 100 } } },
      { viewport: { width: 260, height: 300 } },
    );
    await p.waitForSelector('.menu');
    await p.keyboard.press('Escape');
    await esperarLlamada(p, 'plugin:window|hide');
    await p.click('[data-accion="quit"]');
    await esperarLlamada(p, 'tray_menu_action');
    const orden = (await llamadas(p)).filter((l) => l.cmd === 'plugin:window|hide' || l.cmd === 'tray_menu_action');
    assert.deepEqual(
      orden.map((l) => l.cmd),
      ['plugin:window|hide', 'plugin:window|hide', 'tray_menu_action'],
    );
    assert.ok(orden[2].t - orden[1].t >= 90, 'the action waits for the window to hide');
    assert.deepEqual(orden[2].args, { action: 'quit' });
  });
});

describe('countdown', () => {
  it('counts down from the query, jumps on the event, ends on the camera', async () => {
    const p = await e.abrir('cuenta.html?segundos=2.7', { label: 'countdown' }, { viewport: { width: 160, height: 160 } });
    await p.waitForSelector('.cuenta[data-segundos="2"]');
    await emitir(p, 'dornavel://countdown', 5);
    await p.waitForSelector('.cuenta[data-segundos="5"]');
    await p.waitForSelector('.cuenta[data-segundos="4"]', { timeout: 2000 });
    await emitir(p, 'dornavel://countdown', 1);
    await p.waitForSelector('.cuenta-camara', { timeout: 2500 });
  });

  it('shows the camera at once for a bad query', async () => {
    for (const q of ['abc', '-1']) {
      const p = await e.abrir(`cuenta.html?segundos=${q}`, { label: 'countdown' }, { viewport: { width: 160, height: 160 } });
      await p.waitForSelector('.cuenta-camara');
    }
  });
});

describe('screenshots', () => {
  it('writes every section of the main window in light and dark', async () => {
    const hechas = [];
    for (const tema of ['claro', 'oscuro']) {
      const p = await abrirAjustes({ ajustes: { theme: tema }, respuestas: { cache_stats: { valor: { bytes: 5242880, sessions: 3 } } } });
      for (const s of ['app', 'capturar', 'ai', 'account', 'about']) {
        await p.click(`[data-seccion="${s}"]`);
        await p.waitForSelector(`main[data-section="${s}"]`, { state: 'attached' });
        hechas.push(await captura(p, `main-${s}-${tema}.png`));
      }
      await p.click('[data-seccion="app"]');
      await p.click('.selector');
      hechas.push(await captura(p, `main-idioma-${tema}.png`));
      await p.keyboard.press('Escape');
      await p.click('[data-seccion="capturar"]');
      await p.hover('.fila-icono-boton >> nth=0');
      hechas.push(await captura(p, `main-explicacion-${tema}.png`));
      await p.click('.grabador');
      hechas.push(await captura(p, `main-grabando-${tema}.png`));
      await p.keyboard.press('Escape');

      const w = await e.abrir('index.html', { ajustes: { theme: tema, onboarded: false } }, { viewport: { width: 840, height: 640 } });
      await w.getByText('Quilmark ya está en marcha').waitFor();
      hechas.push(await captura(w, `bienvenida-1-${tema}.png`));
      await w.getByRole('button', { name: 'Empezar' }).click();
      hechas.push(await captura(w, `bienvenida-2-${tema}.png`));
      await w.getByRole('button', { name: 'Siguiente' }).click();
      hechas.push(await captura(w, `bienvenida-3-${tema}.png`));
      await w.getByRole('button', { name: 'Todo listo' }).click();
      await w.getByRole('dialog', { name: '权限设置' }).waitFor();
      hechas.push(await captura(w, `permisos-${tema}.png`));
      await w.keyboard.press('Escape');
      await w.locator('.tour-foco').waitFor();
      await w.keyboard.press('ArrowRight');
      await w.waitForTimeout(200);
      hechas.push(await captura(w, `tour-${tema}.png`));

      const m = await e.abrir('tray-menu.html', { label: 'tray-menu', ajustes: { theme: tema } }, { viewport: { width: 260, height: 230 } });
      await m.waitForSelector('.menu');
      hechas.push(await captura(m, `tray-menu-${tema}.png`));
    }
    const c = await e.abrir('cuenta.html?segundos=3', { label: 'countdown' }, { viewport: { width: 160, height: 160 } });
    await c.waitForSelector('.cuenta-cifra');
    hechas.push(await captura(c, 'cuenta.png'));
    for (const f of hechas) assert.ok(statSync(f).size > 1000, f);
  });
});
