// The permission model of the settings view, its two rows and the one-time
// permission prompt.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  macosMicrophonePermission,
  macosScreenPermission,
  openMacosMicrophoneSettings,
  openMacosScreenSettings,
  useT,
} from '../../shared/ipc';
import { Icono } from '../iconos';
import { Desvanecer } from './Desvanecer';

export type EstadoPermiso = 'checking' | 'granted' | 'missing' | 'error';
export type Permiso = 'screen' | 'microphone';

export const CLAVE_PERMISOS = 'quilmark.macos.permissions-intro.v1';

export interface ModeloPermisos {
  screen: EstadoPermiso;
  microphone: EstadoPermiso;
  ocupado: Permiso | null;
  error: string;
  abierto: boolean;
  refrescar: () => void;
  abrirAjustes: (p: Permiso) => void;
  cerrar: () => void;
}

const aEstado = (r: PromiseSettledResult<boolean>): EstadoPermiso =>
  r.status === 'rejected' ? 'error' : r.value === true ? 'granted' : 'missing';

// Whether the prompt is offered now: once, on a first install, remembered in
// local storage (when storage cannot be used, it is offered).
export function ofrecerAviso(primeraInstalacion: boolean, almacen: Storage | null): boolean {
  if (!primeraInstalacion) return false;
  try {
    if (!almacen) return true;
    if (almacen.getItem(CLAVE_PERMISOS) !== null) return false;
    almacen.setItem(CLAVE_PERMISOS, '1');
    return true;
  } catch {
    return true;
  }
}

function almacenLocal(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function usePermisos(primeraInstalacion: boolean, acercaVisible: boolean): ModeloPermisos {
  const [screen, setScreen] = useState<EstadoPermiso>('checking');
  const [microphone, setMicrophone] = useState<EstadoPermiso>('checking');
  const [ocupado, setOcupado] = useState<Permiso | null>(null);
  const [error, setError] = useState('');
  const [abierto, setAbierto] = useState(false);
  const vivo = useRef(true);
  const enMarcha = useRef(false);
  const ocupadoRef = useRef<Permiso | null>(null);

  const refrescar = async () => {
    if (enMarcha.current) return;
    enMarcha.current = true;
    try {
      const [s, m] = await Promise.allSettled([macosScreenPermission(), macosMicrophonePermission()]);
      if (!vivo.current) return;
      setScreen(aEstado(s));
      setMicrophone(aEstado(m));
    } finally {
      enMarcha.current = false;
    }
  };

  useEffect(() => {
    vivo.current = true;
    if (ofrecerAviso(primeraInstalacion, almacenLocal())) setAbierto(true);
    refrescar();
    const foco = () => {
      if (!document.hidden) refrescar();
    };
    const visible = () => {
      if (!document.hidden) refrescar();
    };
    window.addEventListener('focus', foco);
    document.addEventListener('visibilitychange', visible);
    return () => {
      vivo.current = false;
      window.removeEventListener('focus', foco);
      document.removeEventListener('visibilitychange', visible);
    };
  }, []);

  const periodico = acercaVisible || abierto;
  useEffect(() => {
    if (!periodico) return;
    const id = setInterval(() => {
      if (!document.hidden) refrescar();
    }, 1500);
    return () => clearInterval(id);
  }, [periodico]);

  const abrirAjustes = async (p: Permiso) => {
    if (ocupadoRef.current) return;
    ocupadoRef.current = p;
    setOcupado(p);
    setError('');
    try {
      await (p === 'screen' ? openMacosScreenSettings() : openMacosMicrophoneSettings());
      await refrescar();
    } catch {
      if (vivo.current) setError('No se pudieron abrir los ajustes.');
    } finally {
      ocupadoRef.current = null;
      if (vivo.current) setOcupado(null);
    }
  };

  return {
    screen,
    microphone,
    ocupado,
    error,
    abierto,
    refrescar: () => void refrescar(),
    abrirAjustes: (p) => void abrirAjustes(p),
    cerrar: () => setAbierto(false),
  };
}

export function FilasPermiso({ modelo }: { modelo: ModeloPermisos }) {
  const t = useT();
  const filas: { p: Permiso; etiqueta: string; icono: string }[] = [
    { p: 'screen', etiqueta: t('屏幕录制权限'), icono: 'desktopcomputer' },
    { p: 'microphone', etiqueta: t('Micrófono'), icono: 'mic' },
  ];
  return (
    <div class="permisos">
      {filas.map(({ p, etiqueta, icono }) => {
        const estado = modelo[p];
        return (
          <div class="fila" key={p} data-permiso={p} data-estado={estado}>
            <div class="fila-cabeza">
              <span class="fila-icono">
                <Icono nombre={icono} tam={18} />
              </span>
              <div class="fila-textos">
                <div class="fila-etiqueta">{etiqueta}</div>
              </div>
              <div class="fila-control">
                {estado === 'granted' && (
                  <span class="permiso-activado">
                    <Icono nombre="checkmark" tam={14} />
                    {t('Activado')}
                  </span>
                )}
                {estado === 'checking' && <span class="permiso-comprobando">{t('正在检测…')}</span>}
                {estado === 'missing' && (
                  <button
                    type="button"
                    class="boton-fila primario"
                    disabled={modelo.ocupado !== null}
                    aria-label={`${t('Ir a activar')} ${etiqueta}`}
                    onClick={() => modelo.abrirAjustes(p)}
                  >
                    {t('Ir a activar')}
                  </button>
                )}
                {estado === 'error' && (
                  <button
                    type="button"
                    class="boton-fila"
                    disabled={modelo.ocupado !== null}
                    aria-label={`${t('Reintentar')} ${etiqueta}`}
                    onClick={modelo.refrescar}
                  >
                    {t('Reintentar')}
                  </button>
                )}
              </div>
            </div>
          </div>
        );
      })}
      {modelo.error && (
        <p class="permisos-error" role="alert">
          {t(modelo.error)}
        </p>
      )}
    </div>
  );
}

export function DialogoPermisos({ modelo }: { modelo: ModeloPermisos }) {
  const t = useT();
  const caja = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!modelo.abierto) return;
    caja.current?.focus();
  }, [modelo.abierto]);

  const tecla = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      modelo.cerrar();
      return;
    }
    if (e.key !== 'Tab' || !caja.current) return;
    const botones = Array.from(caja.current.querySelectorAll<HTMLButtonElement>('button:not([disabled])'));
    if (botones.length === 0) return;
    e.preventDefault();
    const i = botones.indexOf(document.activeElement as HTMLButtonElement);
    const n = botones.length;
    const siguiente = e.shiftKey ? (i <= 0 ? n - 1 : i - 1) : i < 0 || i === n - 1 ? 0 : i + 1;
    botones[siguiente]!.focus();
  };

  return (
    <Desvanecer visible={modelo.abierto} clase="dialogo-fondo">
      <div
        ref={caja}
        class="dialogo"
        role="dialog"
        aria-modal="true"
        aria-labelledby="dialogo-permisos-titulo"
        tabIndex={-1}
        onKeyDown={tecla}
      >
        <div class="dialogo-cabeza">
          <h2 id="dialogo-permisos-titulo">{t('权限设置')}</h2>
          <button type="button" class="boton-cerrar" aria-label={t('Cerrar')} onClick={modelo.cerrar}>
            <Icono nombre="xmark" tam={14} />
          </button>
        </div>
        <FilasPermiso modelo={modelo} />
        <button type="button" class="boton-ancho" onClick={modelo.cerrar}>
          {t('Continuar')}
        </button>
      </div>
    </Desvanecer>
  );
}
