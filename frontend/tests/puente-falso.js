// A stand-in for the shell's page bridge, installed before the page's own
// scripts: answers the application's commands from an in-page record,
// records every call, and lets a test emit events to the page.
// eslint-disable-next-line no-unused-vars
function instalarPuenteFalso(config) {
  const ajustes = Object.assign(
    {
      aiOutputRatio: 'auto',
      aiStyle: 'minimal',
      autoUpdate: true,
      captureShortcut: 'CmdOrCtrl+Shift+2',
      saveDirectory: '/home/ana/Imágenes/Quilmark',
      captureFlow: 'toolbar',
      theme: 'sistema',
      language: 'es',
      copyAfterCapture: false,
      captureCursor: false,
      playSound: false,
      showMagnifier: true,
      startWithWindows: false,
      captureDelaySeconds: 0,
      hideDesktopIcons: false,
      printScreenCapture: false,
      takeWinShiftS: false,
      onboarded: true,
      snippingKeyRestore: null,
      disabledHotkeysRestore: null,
    },
    config.ajustes || {},
  );
  for (const [k, v] of Object.entries(config.almacen || {})) localStorage.setItem(k, v);
  const fake = {
    ajustes,
    llamadas: [],
    // name → { error: text } | { valor: value } | { retraso: ms } (combinable)
    respuestas: config.respuestas || {},
    oyentes: new Map(),
    descartadas: [],
    archivos: [],
    emitir(evento, payload) {
      const set = fake.oyentes.get(evento);
      if (set) for (const h of Array.from(set)) h(payload);
    },
  };
  const porDefecto = {
    get_settings: () => JSON.parse(JSON.stringify(fake.ajustes)),
    set_settings: (a) => {
      fake.ajustes = JSON.parse(JSON.stringify(a.settings));
      return JSON.parse(JSON.stringify(fake.ajustes));
    },
    shortcut_status: () => ({ capture: true, printScreen: false, winShiftS: false }),
    cache_stats: () => ({ bytes: 0, sessions: 0 }),
    clear_cache: () => ({ bytes: 0, sessions: 0 }),
    set_settings_material: () => false,
    tray_menu_state: () => ({ version: '0.2.38', captureShortcut: fake.ajustes.captureShortcut }),
    tray_menu_action: () => null,
    resize_tray_menu: () => null,
    macos_screen_permission: () => true,
    macos_microphone_permission: () => true,
    open_macos_screen_settings: () => null,
    open_macos_microphone_settings: () => null,
    pick_directory: () => '/home/ana/Capturas',
    open_folder: () => null,
    sync_styles: () => ({ version: 7, styles: [] }),
    auth_session: () => null,
    auth_cancel_flow: () => null,
    'plugin:app|version': () => '0.2.38',
    session_info: (a) => ({ id: a.sessionId, region: { x: 0, y: 0, width: 1000, height: 500 }, imagePath: '' }),
    // A discarded session's folder is gone: an export that has not read its
    // picture yet fails, as the native export does; a finished one has
    // written its file.
    discard_session: (a) => {
      fake.descartadas.push(a.sessionId);
      return null;
    },
    pick_save_file: (a) => '/home/ana/Capturas/elegida.' + a.extension,
    reveal_in_explorer: () => null,
    export_media: (a) => {
      if (fake.descartadas.includes(a.request.sessionId)) throw 'sesión desconocida: ' + a.request.sessionId;
      const path = a.request.file || '/home/ana/Capturas/dornavel-1.' + a.request.format;
      fake.archivos.push(path);
      return { path, bytes: 2048, copied: a.request.copyToClipboard, copyError: null, elapsedMs: 5 };
    },
    // Capture overlay: the payload, the frozen picture (every pixel differs:
    // red = x mod 256, green = y mod 256, blue = 64·⌊x/256⌋ mod 256) and the
    // commands that end or mark a capture.
    overlay_bootstrap: () => JSON.parse(JSON.stringify(config.payload || null)),
    freeze_png: () => fake.imagen('image/png'),
    freeze_bytes: () => fake.imagen('image/png'),
    overlay_listo: () => null,
    overlay_pintada: () => null,
    crono_marca: () => null,
    capture_still: () => null,
    capture_all_screens: () => null,
    cancel_capture: () => null,
    set_capture_flow: () => null,
    copy_cursor_color: (a) => (a.format === 'rgb' ? 'rgb(12, 34, 56)' : '#0c2238'),
    // Events a page emits reach every listener, its own included.
    'plugin:event|emit': (a) => {
      setTimeout(() => fake.emitir(a.event, a.payload), 0);
      return null;
    },
  };
  fake.imagen = (tipo) => {
    const { width, height } = config.imagen || { width: 1280, height: 720 };
    const lienzo = new OffscreenCanvas(width, height);
    const ctx = lienzo.getContext('2d');
    const datos = ctx.createImageData(width, height);
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        datos.data[i] = x & 255;
        datos.data[i + 1] = y & 255;
        datos.data[i + 2] = ((x >> 8) * 64) & 255;
        datos.data[i + 3] = 255;
      }
    ctx.putImageData(datos, 0, 0);
    return lienzo.convertToBlob({ type: tipo }).then((b) => b.arrayBuffer());
  };
  // As the native side does: a command that ends the capture parks the
  // overlays, and the page hears of it before the answer arrives. A save
  // dialog that was cancelled (no path) leaves the capture running.
  const terminaLaCaptura = (cmd, a, valor) => {
    if (!(config.label || '').startsWith('overlay-')) return false;
    if (cmd === 'cancel_capture' || cmd === 'recording_prepare' || cmd === 'scroll_begin') return true;
    if (cmd !== 'capture_still' && cmd !== 'capture_all_screens') return false;
    return a.action !== 'save_as' || (valor !== null && typeof valor === 'object' && typeof valor.path === 'string');
  };
  window.__fake = fake;
  window.__QUILMARK__ = {
    label: config.label || 'main',
    invoke(cmd, args) {
      const a = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      fake.llamadas.push({ cmd, args: a, t: performance.now() });
      const r = fake.respuestas[cmd] || {};
      const responder = () => {
        if (r.error !== undefined) throw r.error;
        if ('valor' in r) return r.valor;
        if (cmd.startsWith('plugin:window|')) return null;
        const f = porDefecto[cmd];
        if (!f) throw 'Command ' + cmd + ' not found';
        return f(a);
      };
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          try {
            const valor = responder();
            if (terminaLaCaptura(cmd, a, valor)) fake.emitir('dornavel://overlay-parked', null);
            resolve(valor);
          } catch (e) {
            reject(e);
          }
        }, r.retraso || 0);
      });
    },
    listen(evento, handler) {
      let set = fake.oyentes.get(evento);
      if (!set) fake.oyentes.set(evento, (set = new Set()));
      const h = (p) => handler(p);
      set.add(h);
      return () => set.delete(h);
    },
  };
}
