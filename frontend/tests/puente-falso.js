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
    discard_session: () => null,
    pick_save_file: (a) => '/home/ana/Capturas/elegida.' + a.extension,
    reveal_in_explorer: () => null,
    export_media: (a) => ({
      path: '/home/ana/Capturas/dornavel-1.' + a.request.format,
      bytes: 2048,
      copied: a.request.copyToClipboard,
      copyError: null,
      elapsedMs: 5,
    }),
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
            resolve(responder());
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
