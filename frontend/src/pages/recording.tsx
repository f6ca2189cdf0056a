// The recording control bar beside a prepared region: audio choices and
// start, the countdown, the elapsed time with pause, resume and stop, and
// after stopping where the movie went.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './recording.css';
import {
  getSettings,
  invoke,
  listen,
  recordingControl,
  recordingSaveAs,
  recordingStart,
  recordingStatus,
  revealInExplorer,
  setIdioma,
  useT,
} from '../shared/ipc';
import { Icono } from './iconos';
import { altoVentana, esEspera, esFinal, esTerminal, tiempo, type RecordingStatus } from './recording/estado';

export const recordingEvent = 'quilmark://recording';
const ventana = (cmd: string, args?: Record<string, unknown>) =>
  invoke<null>('plugin:window|' + cmd, args).catch(() => undefined);

function Grabacion() {
  const t = useT();
  const [status, setStatus] = useState<RecordingStatus | null>(null);
  const [sistema, setSistema] = useState(true);
  const [micro, setMicro] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const abierta = useRef(0); // raised on open; 0 once closed
  const contador = useRef(0);
  const enVuelo = useRef(false);
  const otraVez = useRef(false);
  const suscrita = useRef(false);
  const ocupada = useRef(false);
  const temporizador = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ultimoId = useRef<string | null>(null);

  const guardar = (s: RecordingStatus | null) => {
    if (s && s.id !== ultimoId.current) {
      ultimoId.current = s.id;
      setError(null);
      setSistema(s.systemAudio ?? true);
      setMicro(s.microphone ?? false);
    }
    setStatus(s);
  };

  const sondear = async (): Promise<void> => {
    if (enVuelo.current) {
      otraVez.current = true;
      return;
    }
    if (temporizador.current) clearTimeout(temporizador.current);
    temporizador.current = null;
    const pagina = abierta.current;
    let terminal = false;
    if (!ocupada.current) {
      enVuelo.current = true;
      const mia = ++contador.current;
      try {
        const s = (await recordingStatus()) as RecordingStatus | null;
        if (mia === contador.current && abierta.current === pagina) {
          guardar(s);
          terminal = esTerminal(s);
        }
      } catch (e) {
        if (mia === contador.current && abierta.current === pagina) setError(String(e));
      }
      enVuelo.current = false;
    }
    if (abierta.current !== pagina || !pagina) return;
    if (otraVez.current) {
      otraVez.current = false;
      void sondear();
      return;
    }
    if (!(terminal && suscrita.current)) temporizador.current = setTimeout(() => void sondear(), 250);
  };

  useEffect(() => {
    const pagina = ++abierta.current;
    getSettings()
      .then((s) => setIdioma(s.language))
      .catch(() => undefined);
    let quitar: (() => void) | null = null;
    try {
      quitar = listen(recordingEvent, () => {
        contador.current++;
        void sondear();
      });
      suscrita.current = true;
    } catch (e) {
      setError(String(e));
    }
    void sondear();
    return () => {
      if (abierta.current === pagina) abierta.current = 0;
      quitar?.();
      if (temporizador.current) clearTimeout(temporizador.current);
    };
  }, []);

  const mostrado = error ?? status?.error ?? null;
  useEffect(() => {
    void ventana('set_size', { width: 520, height: altoVentana(mostrado !== null) });
  }, [mostrado !== null]);

  const accion = async (f: () => Promise<unknown>) => {
    if (ocupada.current) return;
    const pagina = abierta.current;
    contador.current++;
    ocupada.current = true;
    setBusy(true);
    setError(null);
    try {
      await f();
      if (abierta.current === pagina) guardar((await recordingStatus()) as RecordingStatus | null);
    } catch (e) {
      if (abierta.current === pagina) setError(String(e));
    } finally {
      ocupada.current = false;
      setBusy(false);
    }
  };
  const control = (a: string) => status && accion(() => recordingControl(status.id, a));

  const final = esFinal(status);
  const espera = esEspera(status);
  const fase = status?.phase;

  let fila;
  if (fase === 'preparing') {
    fila = (
      <div class="fila">
        <button
          class={'alternar' + (sistema ? ' activo' : '')}
          role="switch"
          aria-checked={sistema}
          disabled={busy}
          onClick={() => setSistema(!sistema)}
        >
          <Icono nombre={sistema ? 'speaker_2' : 'speaker_slash'} />
          {t('Audio del sistema')}
        </button>
        <button class={'alternar' + (micro ? ' activo' : '')} role="switch" aria-checked={micro} disabled={busy} onClick={() => setMicro(!micro)}>
          <Icono nombre={micro ? 'mic' : 'mic_slash'} />
          {t('Micrófono')}
        </button>
        <span class="hueco" />
        <button class="principal" disabled={busy} onClick={() => status && accion(() => recordingStart(status.id, sistema, micro))}>
          {t('Iniciar grabación')}
        </button>
      </div>
    );
  } else if (fase === 'countdown') {
    fila = (
      <div class="fila">
        <span class="cifra">{status!.countdown}</span>
        <span class="texto">{t('La grabación comenzará pronto')}</span>
        <span class="hueco" />
        <button disabled={busy} onClick={() => control('cancel')}>
          {t('Cancelar')}
        </button>
      </div>
    );
  } else if (fase === 'recording' || fase === 'paused') {
    fila = (
      <div class="fila">
        <span class={'punto ' + (fase === 'paused' ? 'pausa' : 'grabando')} />
        <span class="tiempo">{tiempo(status!.elapsedMs)}</span>
        {fase === 'paused' && <span class="texto">{t('En pausa')}</span>}
        <span class="hueco" />
        {fase === 'paused' ? (
          <button disabled={busy} onClick={() => control('resume')}>
            {t('Continuar grabación')}
          </button>
        ) : (
          <button disabled={busy} onClick={() => control('pause')}>
            {t('Pausar grabación')}
          </button>
        )}
        <button class="peligro" disabled={busy} onClick={() => control('stop')}>
          {t('Detener grabación')}
        </button>
      </div>
    );
  } else if (espera) {
    fila = (
      <div class="fila">
        <span class="girando" aria-hidden="true" />
        <span class="texto">{t(fase === 'finalizing' || fase === 'saving' ? 'Guardando grabación…' : 'Preparando grabación…')}</span>
      </div>
    );
  } else if (final) {
    fila = (
      <div class="fila">
        <span class="texto" title={status!.path ?? undefined}>
          {t(fase === 'saved' ? 'Grabación guardada' : 'Grabación pendiente de guardar')}
        </span>
        <span class="hueco" />
        {fase === 'saveFailed' && (
          <button disabled={busy} onClick={() => accion(() => recordingSaveAs(status!.id))}>
            {t('Guardar como…')}
          </button>
        )}
        {status!.path && (
          <button disabled={busy} onClick={() => accion(() => revealInExplorer(status!.path!))}>
            {t('Abrir carpeta')}
          </button>
        )}
      </div>
    );
  } else {
    fila = <div class="fila" />;
  }

  return (
    <div class="grabacion" data-fase={fase ?? 'none'}>
      <header class="cabecera" onMouseDown={() => void ventana('start_dragging')}>
        <Icono nombre="grip" />
        <span class="titulo">{t('Grabar pantalla')}</span>
        {status && (
          <span class="tamano">
            {status.width} × {status.height} · MP4
          </span>
        )}
        <span class="hueco" />
        <button
          class="cerrar"
          disabled={busy || espera}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={() => (final ? void ventana('close') : control('cancel'))}
        >
          {final ? t('Cerrar') : t('Cancelar grabación')}
        </button>
      </header>
      {fila}
      {mostrado !== null && (
        <p class="error" role="alert">
          {t(mostrado)}
        </p>
      )}
    </div>
  );
}

render(<Grabacion />, document.getElementById('root')!);
