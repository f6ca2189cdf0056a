// The section "Acerca de": name, version and licence, the style content with
// its sync button and the update task's status, the permission rows, a note.
import { useEffect, useState } from 'preact/hooks';
import { appVersion, listen, updateStatus, useT } from '../../shared/ipc';
import { syncStyles } from '../../shared/styles';
import { Icono } from '../iconos';
import { lineaEstado, versionMostrada, VERSION_CONFIGURADA, type UpdateStatus } from './acerca';
import { Fila, Tarjeta } from './controles';
import { Logo } from './Logo';
import { FilasPermiso, type ModeloPermisos } from './permisos';

export function SeccionAcerca({ permisos }: { permisos: ModeloPermisos }) {
  const t = useT();
  const [version, setVersion] = useState(VERSION_CONFIGURADA);
  const [estado, setEstado] = useState<UpdateStatus>({ phase: 'idle', message: '', version: '' });
  const [textoSync, setTextoSync] = useState('');
  const [sincronizando, setSincronizando] = useState(false);

  useEffect(() => {
    let vivo = true;
    appVersion()
      .then((v) => {
        const ok = versionMostrada(v);
        if (vivo && ok) setVersion(ok);
      })
      .catch(() => undefined);
    let evento = false;
    const dejar = listen('quilmark://update-status', (p) => {
      evento = true;
      if (p && typeof p === 'object') setEstado(p as UpdateStatus);
    });
    updateStatus()
      .then((s) => {
        if (vivo && !evento && s && typeof s === 'object') setEstado(s as UpdateStatus);
      })
      .catch(() => undefined);
    return () => {
      vivo = false;
      dejar();
    };
  }, []);

  const sincronizar = () => {
    if (sincronizando) return;
    setSincronizando(true);
    syncStyles()
      .then((c) => setTextoSync(`${t('已同步风格版本')} ${String((c as { version?: unknown })?.version ?? '')}`))
      .catch(() => setTextoSync(t('风格同步失败，已有风格仍可使用')))
      .finally(() => setSincronizando(false));
  };

  const linea = lineaEstado(textoSync, estado, t);
  return (
    <div class="acerca">
      <Tarjeta titulo={t('Aplicación')} tour="acerca">
        <div class="acerca-app">
          <Logo tam={44} />
          <div>
            <div class="acerca-nombre">Quilmark</div>
            <div class="acerca-version">
              {t('Versión')} <span data-version>{version}</span>
            </div>
            <div class="acerca-licencia">{t('Licencia de código abierto')}</div>
          </div>
        </div>
      </Tarjeta>
      <Tarjeta titulo={t('Actualizaciones')}>
        <div class="fila">
          <div class="fila-cabeza">
            <span class="fila-icono">
              <Icono nombre="paintbrush" tam={18} />
            </span>
            <div class="fila-textos">
              <div class="fila-etiqueta">{t('Contenido de estilos')}</div>
              <span class="solo-lectores">{t('软件仅内置极简。服务器发布的新风格在同步后显示，提示词由服务器维护。')}</span>
              {linea && (
                <div class="fila-pista" role="status">
                  {linea}
                </div>
              )}
            </div>
            <div class="fila-control">
              <button type="button" class="boton-fila" disabled={sincronizando} onClick={sincronizar} data-accion="sync">
                <Icono nombre="arrow_clockwise" tam={14} clase={sincronizando ? 'girando' : undefined} />
                {t('更新风格')}
              </button>
            </div>
          </div>
        </div>
      </Tarjeta>
      <Tarjeta titulo={t('权限设置')}>
        <FilasPermiso modelo={permisos} />
      </Tarjeta>
      <p class="nota">{t('Las capturas normales son locales; solo AI sube imágenes.')}</p>
    </div>
  );
}
