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
    // The signed-in user (null: signed out).
    usuario: config.usuario || null,
    // AI tasks newest first, as list_ai_tasks answers them.
    tareas: JSON.parse(JSON.stringify(config.tareas || [])),
    // Without a configured AI service every AI command answers so.
    sinServicioAi: !!config.sinServicioAi,
    generacion: config.payload ? config.payload.generation : 0,
    abiertos: [],
    saldo: config.saldo === undefined ? { permanent: 0, free_remaining: 20, free_limit: 20, purchases: [] } : config.saldo,
    pagos: [],
    catalogo: config.catalogo || {
      version: 0,
      styles: [
        {
          id: 'minimal',
          revision: 1,
          name: { en: 'Minimal', es: 'Minimalista', 'zh-CN': '极简' },
          single_profile: 'single_minimal_v1',
          multi_profile: 'multi_minimal_v1',
          default_ratio: 'auto',
        },
      ],
      client_version: '',
    },
  };
  const copia = (v) => JSON.parse(JSON.stringify(v));
  const ahora = () => new Date().toISOString();
  const tareaDe = (id) => {
    const t = fake.tareas.find((x) => x.id === id);
    if (!t) throw '任务不存在';
    return t;
  };
  // As the native worker does: every change of a task but its creation and
  // deletion is announced with the whole task.
  fake.actualizarTarea = (id, cambios) => {
    const t = tareaDe(id);
    Object.assign(t, cambios, { updatedAt: ahora() });
    fake.emitir('dornavel://ai-task-updated', copia(t));
  };
  const archivoDe = (t, layer) => {
    if (layer === undefined || layer === null) {
      if (!t.resultPath) throw '结果暂不可用';
      return t.resultPath;
    }
    if (!t.layerDecomposition) throw '不是图层任务';
    if (layer === -1) return t.originalPath;
    if (layer < -1 || layer >= t.layers.length) throw '图层不存在';
    return t.layers[layer].path;
  };
  const conServicio = (f, conCuenta = false) => (a) => {
    // The sign-in guard tells the pages that nobody is signed in.
    if (conCuenta && !fake.usuario) {
      fake.emitir('quilmark://auth-changed', null);
      throw '请先在设置的账户页登录，再使用 AI 整理';
    }
    if (fake.sinServicioAi) throw 'AI 整理尚未配置';
    return f(a);
  };
  // A picture per file: its own colour, a light panel and a dot, as PNG.
  fake.imagenArchivo = (ruta) => {
    let h = 0;
    for (const c of ruta) h = (h * 31 + c.charCodeAt(0)) >>> 0;
    const lienzo = new OffscreenCanvas(480, 300);
    const ctx = lienzo.getContext('2d');
    ctx.fillStyle = `hsl(${h % 360} 55% 45%)`;
    ctx.fillRect(0, 0, 480, 300);
    ctx.fillStyle = '#ffffffd0';
    ctx.fillRect(40, 40, 260, 150);
    ctx.fillStyle = `hsl(${(h + 180) % 360} 70% 55%)`;
    ctx.beginPath();
    ctx.arc(370, 200, 60, 0, Math.PI * 2);
    ctx.fill();
    return lienzo.convertToBlob({ type: 'image/png' }).then((b) => b.arrayBuffer());
  };
  // The multi-image collection, as the native side keeps it: every change
  // is announced with {active, count} to every window.
  fake.coleccion = Object.assign({ active: false, count: 0, capturing: false, windowReady: false }, config.coleccion || {});
  const estadoColeccion = () => ({ active: fake.coleccion.active, count: fake.coleccion.count });
  const anunciarColeccion = () => fake.emitir('quilmark://collection', estadoColeccion());
  fake.cambiarColeccion = (cambios) => {
    Object.assign(fake.coleccion, cambios);
    anunciarColeccion();
  };
  // The two notice windows: a sequence number per announcement, requests
  // about any other number ignored; `ocultaciones` counts the hides that
  // happened, `abiertos` gets "ai" when the toast opened the AI section.
  fake.aviso = { pendiente: null, ultimo: 0, visible: false, presentaciones: 0 };
  fake.destello = { pendiente: null, ultimo: 0, presentado: false, visible: false, ocultaciones: 0 };
  fake.anunciarCompletada = () => {
    const a = fake.aviso;
    a.pendiente = ++a.ultimo;
    fake.emitir('quilmark://completion-toast', a.pendiente);
    return a.pendiente;
  };
  fake.anunciarEnvio = () => {
    const d = fake.destello;
    d.pendiente = ++d.ultimo;
    d.presentado = false;
    fake.emitir('quilmark://submission-feedback', d.pendiente);
    return d.pendiente;
  };
  const soloDesde = (ventana, error, f) => (a) => {
    if ((config.label || 'main') !== ventana) throw error;
    return f(a);
  };
  const ocultarAviso = (seq) => {
    if (fake.aviso.pendiente !== seq) return false;
    fake.aviso.pendiente = null;
    fake.aviso.visible = false;
    return true;
  };
  const ocultarDestello = (seq) => {
    const d = fake.destello;
    if (d.pendiente !== seq) return;
    d.pendiente = null;
    if (d.visible) d.ocultaciones++;
    d.visible = false;
  };
  const porDefecto = {
    get_settings: () => JSON.parse(JSON.stringify(fake.ajustes)),
    collection_status: () => estadoColeccion(),
    collection_ready: () => {
      fake.coleccion.windowReady = true;
      anunciarColeccion();
      return null;
    },
    collection_begin: conServicio(() => {
      fake.cambiarColeccion({ active: true, capturing: true });
      return estadoColeccion();
    }, true),
    collection_next: (a) => {
      const c = fake.coleccion;
      if (!c.active || !c.capturing) throw '没有待收集的截图';
      if (c.count >= 10) throw '最多支持10张图片整理';
      if (!a.region || a.region.width <= 0 || a.region.height <= 0) throw 'la selección queda fuera de la pantalla';
      fake.cambiarColeccion({ count: c.count + 1, capturing: false });
      return estadoColeccion();
    },
    collection_done: () => {
      const c = fake.coleccion;
      if (!c.active) throw '尚未开始收集';
      if (c.count === 0) throw '请先收集截图';
      // Task creation: signed out meanwhile, the collection is kept.
      conServicio(() => null, true)();
      const t = { id: crypto.randomUUID(), status: 'processing', multiImage: true, imageCount: c.count };
      fake.tareas.unshift(t);
      fake.cambiarColeccion({ active: false, capturing: false, count: 0 });
      fake.anunciarEnvio();
      return copia(t);
    },
    collection_exit: () => {
      fake.cambiarColeccion({ active: false, capturing: false, count: 0, windowReady: false });
      return null;
    },
    collection_resume: () => {
      const c = fake.coleccion;
      if (!c.active || c.capturing) throw '当前不能继续收集截图';
      if (c.count >= 10) throw '最多支持10张图片整理';
      fake.cambiarColeccion({ capturing: true });
      return null;
    },
    completion_toast_ready: soloDesde('completion-toast', '通知窗口无权执行此操作', () => fake.aviso.pendiente),
    completion_toast_present: soloDesde('completion-toast', '通知窗口无权执行此操作', (a) => {
      if (fake.aviso.pendiente === a.sequence) {
        fake.aviso.visible = true;
        fake.aviso.presentaciones++;
      }
      return null;
    }),
    completion_toast_dismiss: soloDesde('completion-toast', '通知窗口无权执行此操作', (a) => {
      ocultarAviso(a.sequence);
      return null;
    }),
    completion_toast_open: soloDesde('completion-toast', '通知窗口无权执行此操作', (a) => {
      if (ocultarAviso(a.sequence)) fake.abiertos.push('ai');
      return null;
    }),
    submission_feedback_ready: soloDesde('submission-feedback', '开始整理提示窗口无权执行此操作', () => fake.destello.pendiente),
    submission_feedback_present: soloDesde('submission-feedback', '开始整理提示窗口无权执行此操作', (a) => {
      const d = fake.destello;
      if (d.pendiente !== a.sequence || d.presentado) return null;
      d.presentado = true;
      d.visible = true;
      setTimeout(() => ocultarDestello(a.sequence), 1200);
      return null;
    }),
    submission_feedback_dismiss: soloDesde('submission-feedback', '开始整理提示窗口无权执行此操作', (a) => {
      ocultarDestello(a.sequence);
      return null;
    }),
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
    auth_session: () => fake.usuario,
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
    // AI tasks (the main window's section and the overlay's submission).
    list_ai_tasks: conServicio(() => copia(fake.tareas)),
    retry_ai_task: conServicio((a) => {
      const t = tareaDe(a.id);
      if (t.status === 'processing') throw '此任务正在处理，请勿重复提交';
      if (!t.recoverable) {
        t.attempt += 1;
        t.pendingRegeneration = t.remoteJobId !== null;
      }
      Object.assign(t, { recoverable: true, status: 'processing', error: null, updatedAt: ahora() });
      fake.emitir('dornavel://ai-task-updated', copia(t));
      return copia(t);
    }, true),
    delete_ai_task: conServicio((a) => {
      const t = tareaDe(a.id);
      if (t.status === 'processing' && !t.queued) throw '正在处理的任务不能删除';
      fake.tareas = fake.tareas.filter((x) => x !== t);
      return null;
    }),
    open_ai_original: conServicio((a) => {
      const t = tareaDe(a.id);
      fake.abiertos.push(t.multiImage ? t.originalPath.replace(/\/[^/]*$/, '') : t.originalPath);
      return null;
    }),
    ai_result_bytes: conServicio((a) => fake.imagenArchivo(archivoDe(tareaDe(a.id), a.layer))),
    copy_ai_result: conServicio((a) => {
      archivoDe(tareaDe(a.id), a.layer);
      return null;
    }),
    save_ai_result_as: conServicio((a) => '/home/ana/Imágenes/Quilmark/' + archivoDe(tareaDe(a.id), a.layer).split('/').pop()),
    // A successful submission ends the capture, which raises the generation.
    submit_ai_task: conServicio((a) => {
      if (fake.generacion === 0 || a.generation !== fake.generacion) throw '截图已失效，请重新截图后整理';
      fake.generacion++;
      const t = {
        id: crypto.randomUUID(),
        ownerId: fake.usuario.id,
        status: 'processing',
        createdAt: ahora(),
        updatedAt: ahora(),
        originalPath: '/home/ana/.local/share/quilmark/ai/originals/x/1.png',
        originalPaths: ['/home/ana/.local/share/quilmark/ai/originals/x/1.png'],
        multiImage: false,
        outputRatio: fake.ajustes.aiOutputRatio,
        promptProfile: 'single_minimal_v1',
        outputLanguage: 'es',
        resultPath: null,
        error: null,
        attempt: 1,
        remoteJobId: null,
        recoverable: true,
        pendingRegeneration: false,
        layerDecomposition: a.layerDecomposition === true,
        layers: [],
      };
      fake.tareas.unshift(t);
      return copia(t);
    }, true),
    account_credits: conServicio(() => copia(fake.saldo), true),
    open_credit_checkout: conServicio((a) => {
      if (![50, 100, 300, 500, 1000].includes(a.quantity)) throw 'Unsupported image credit pack';
      fake.pagos.push(a.quantity);
      return null;
    }, true),
    set_ai_output_ratio: (a) => {
      if (!['auto', '1:1', '3:4', '4:3', '9:16', '16:9'].includes(a.ratio)) throw '不支持的输出比例';
      fake.ajustes.aiOutputRatio = a.ratio;
      fake.emitir('quilmark://output-ratio', a.ratio);
      return a.ratio;
    },
    style_catalog: () => copia(fake.catalogo),
    select_style: (a) => {
      if (!fake.catalogo.styles.some((s) => s.id === a.id)) throw '请先更新风格';
      fake.ajustes.aiStyle = a.id;
      fake.emitir('quilmark://style-selected', a.id);
      return a.id;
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
    // Cancelling a capture of a collection goes back to between captures.
    cancel_capture: () => {
      if (fake.coleccion.capturing) fake.cambiarColeccion({ capturing: false });
      return null;
    },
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
    if (cmd === 'cancel_capture' || cmd === 'recording_prepare' || cmd === 'scroll_begin' || cmd === 'submit_ai_task') return true;
    if (cmd === 'collection_next' || cmd === 'collection_done' || cmd === 'collection_exit') return true;
    if (cmd !== 'capture_still' && cmd !== 'capture_all_screens') return false;
    return a.action !== 'save_as' || (valor !== null && typeof valor === 'object' && typeof valor.path === 'string');
  };
  // The native session follows what the account commands answered: a
  // sign-in that answers a user signs that user in, the session query tells
  // who is signed in, signing out leaves nobody.
  const seguirSesion = (cmd, valor) => {
    const usuario = valor !== null && typeof valor === 'object' && typeof valor.id === 'string' ? valor : null;
    if (cmd === 'auth_session' || cmd === 'auth_sign_out') fake.usuario = usuario;
    else if (cmd.startsWith('auth_') && usuario) fake.usuario = usuario;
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
            seguirSesion(cmd, valor);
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
