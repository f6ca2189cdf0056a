// The recording control page in chromium against the stand-in bridge: its
// row for each phase (with a screenshot of each in artifacts), its polling
// and its window size.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { arrancar, captura, emitir, esperarLlamada, llamadas } from './entorno.mjs';

let e;
before(async () => {
  e = await arrancar();
});
after(async () => {
  await e?.cerrar();
});

const estado = (phase, extra = {}) => ({
  id: 'rec-1',
  phase,
  elapsedMs: 0,
  countdown: 0,
  width: 1280,
  height: 720,
  systemAudio: true,
  microphone: false,
  path: null,
  error: null,
  ...extra,
});

const abrir = (status, extra = {}, alto = 88) =>
  e.abrir('recording.html', { label: 'recording', respuestas: { recording_status: { valor: status, ...extra } } }, {
    viewport: { width: 520, height: alto },
  });

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

describe('recording control page', () => {
  it('shows one row per phase', async () => {
    const filas = [
      ['preparing', {}, ['Audio del sistema', 'Micrófono', 'Iniciar grabación', 'Cancelar grabación']],
      ['countdown', { countdown: 2 }, ['2', 'La grabación comenzará pronto', 'Cancelar']],
      ['recording', { elapsedMs: 3_725_000 }, ['62:05', 'Pausar grabación', 'Detener grabación']],
      ['paused', { elapsedMs: 65_000 }, ['01:05', 'En pausa', 'Continuar grabación', 'Detener grabación']],
      ['starting', {}, ['Preparando grabación…']],
      ['finalizing', {}, ['Guardando grabación…']],
      ['saving', {}, ['Guardando grabación…']],
      ['saved', { path: '/home/ana/Vídeos/dornavel-1.mp4' }, ['Grabación guardada', 'Abrir carpeta', 'Cerrar']],
      ['saveFailed', { path: '/tmp/capture.mp4', error: 'No such file or directory' },
        ['Grabación pendiente de guardar', 'Guardar como…', 'Abrir carpeta', 'No such file or directory']],
    ];
    for (const [fase, extra, textos] of filas) {
      const alto = extra.error ? 136 : 88;
      const p = await abrir(estado(fase, extra), {}, alto);
      await p.waitForSelector(`.grabacion[data-fase="${fase}"]`);
      const texto = await p.textContent('.grabacion');
      for (const t of textos) assert.ok(texto.includes(t), `${fase}: ${t} in ${texto}`);
      assert.ok(texto.includes('1280 × 720 · MP4'), fase);
      const cerrar = p.locator('button.cerrar');
      assert.equal(await cerrar.isDisabled(), ['starting', 'finalizing', 'saving'].includes(fase), fase);
      if (fase === 'saved') assert.equal(await p.getAttribute('.fila .texto', 'title'), '/home/ana/Vídeos/dornavel-1.mp4');
      await captura(p, `recording-${fase}.png`);
      assert.deepEqual(p.errores, []);
      await p.context().close();
    }
  });

  it('polls every 250 ms while the recording runs', async () => {
    const p = await abrir(estado('recording'));
    await esperarLlamada(p, 'recording_status');
    await esperar(1100);
    const n = (await llamadas(p, 'recording_status')).length;
    assert.ok(n >= 4 && n <= 6, `polled ${n} times`);
    await p.context().close();
  });

  it('stops polling once saved until the next event', async () => {
    const p = await abrir(estado('saved'));
    await esperarLlamada(p, 'recording_status');
    await esperar(800);
    assert.equal((await llamadas(p, 'recording_status')).length, 1);
    await emitir(p, 'quilmark://recording', estado('saved'));
    await esperarLlamada(p, 'recording_status', 2);
    await esperar(600);
    assert.equal((await llamadas(p, 'recording_status')).length, 2);
    await p.context().close();
  });

  it('answers an event during a request with exactly one more request', async () => {
    // Long enough that both events land while the first request is out.
    const p = await abrir(estado('saved'), { retraso: 1500 });
    await esperarLlamada(p, 'recording_status');
    await emitir(p, 'quilmark://recording', null);
    await emitir(p, 'quilmark://recording', null);
    await esperarLlamada(p, 'recording_status', 2);
    await esperar(2500);
    assert.equal((await llamadas(p, 'recording_status')).length, 2);
    await p.context().close();
  });

  it('starts with system audio on and microphone off when the status has no choice', async () => {
    const s = estado('preparing');
    delete s.systemAudio;
    delete s.microphone;
    const p = await e.abrir('recording.html', {
      label: 'recording',
      respuestas: { recording_status: { valor: s }, recording_start: { valor: null } },
    });
    await p.getByText('Iniciar grabación').click();
    const [start] = await esperarLlamada(p, 'recording_start');
    assert.deepEqual(start.args, { id: 'rec-1', systemAudio: true, microphone: false });
    await p.context().close();
  });

  it('sends the audio choices, and shows a refusal in a taller window', async () => {
    const p = await e.abrir('recording.html', {
      label: 'recording',
      respuestas: { recording_status: { valor: estado('preparing') }, recording_start: { error: '录屏已开始或已关闭' } },
    });
    await p.getByRole('switch', { name: 'Micrófono' }).click();
    await p.getByRole('switch', { name: 'Audio del sistema' }).click();
    await p.getByText('Iniciar grabación').click();
    const [start] = await esperarLlamada(p, 'recording_start');
    assert.deepEqual(start.args, { id: 'rec-1', systemAudio: false, microphone: true });
    await p.getByRole('alert').getByText('录屏已开始或已关闭').waitFor();
    await p.waitForFunction(() => {
      const s = window.__fake.llamadas.filter((l) => l.cmd === 'plugin:window|set_size');
      return s.length > 0 && s[s.length - 1].args.height === 136;
    });
    const tamanos = (await llamadas(p, 'plugin:window|set_size')).map((l) => l.args);
    assert.deepEqual(tamanos[0], { width: 520, height: 88 });
    await p.context().close();
  });

  it('pauses, stops and saves elsewhere through recording_control and recording_save_as', async () => {
    const p = await e.abrir('recording.html', {
      label: 'recording',
      respuestas: { recording_status: { valor: estado('recording') }, recording_control: { valor: null } },
    });
    await p.getByText('Pausar grabación').click();
    await p.getByText('Detener grabación').click();
    const acciones = (await esperarLlamada(p, 'recording_control', 2)).map((l) => l.args);
    assert.deepEqual(acciones, [
      { id: 'rec-1', action: 'pause' },
      { id: 'rec-1', action: 'stop' },
    ]);
    await p.evaluate(() => {
      window.__fake.respuestas.recording_status = {
        valor: { id: 'rec-1', phase: 'saveFailed', elapsedMs: 0, countdown: 0, width: 2, height: 2, path: '/tmp/c.mp4', error: null },
      };
      window.__fake.respuestas.recording_save_as = { valor: null };
    });
    await p.getByText('Guardar como…').click();
    const [guardar] = await esperarLlamada(p, 'recording_save_as');
    assert.deepEqual(guardar.args, { id: 'rec-1' });
    await p.context().close();
  });

  it("says the native side's failures in the page language", async () => {
    const sinServidor = 'Ningún servidor de sonido responde. Sin «Audio del sistema» sí se puede grabar.';
    const sinImagen =
      'La grabación no ha empezado: en 20 s no ha llegado ninguna imagen de la pantalla. Vuelve a intentarlo.';
    const sinMotivo = 'La grabación ha fallado sin dar motivo';
    const casos = [
      [sinServidor, 'es', sinServidor],
      [sinServidor, 'en', 'No sound server is answering. Recording works with System audio turned off.'],
      [sinServidor, 'zh-CN', '没有声音服务器响应。关闭“系统声音”后仍可录制。'],
      [sinImagen, 'es', sinImagen],
      [sinImagen, 'en', 'Recording did not start: no picture of the screen arrived within 20 s. Please try again.'],
      [sinImagen, 'zh-CN', '录屏启动超时：20 秒内没有收到屏幕画面，请重试。'],
      [sinMotivo, 'es', sinMotivo],
      [sinMotivo, 'en', 'Recording failed without giving a reason'],
      [sinMotivo, 'zh-CN', '录屏失败，未给出原因'],
    ];
    for (const [error, language, texto] of casos) {
      const p = await e.abrir('recording.html', {
        label: 'recording',
        ajustes: { language },
        respuestas: { recording_status: { valor: estado('preparing', { error }) } },
      });
      await p.getByRole('alert').getByText(texto, { exact: true }).waitFor();
      await p.context().close();
    }
  });

  it('says in the page language that the file manager could not be opened', async () => {
    const casos = [
      ['es', 'No se ha podido abrir el gestor de archivos'],
      ['en', 'Unable to open the file manager'],
      ['zh-CN', '无法打开文件管理器'],
    ];
    for (const [language, texto] of casos) {
      const p = await e.abrir('recording.html', {
        label: 'recording',
        ajustes: { language },
        respuestas: {
          recording_status: { valor: estado('saved', { path: '/home/ana/Vídeos/dornavel-1.mp4' }) },
          reveal_in_explorer: { error: 'No se ha podido abrir el gestor de archivos' },
        },
      });
      await p.locator('.grabacion[data-fase="saved"] .fila button').click();
      await p.getByRole('alert').getByText(texto, { exact: true }).waitFor();
      await p.context().close();
    }
  });
});
