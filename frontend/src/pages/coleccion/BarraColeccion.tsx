// The collection bar, shared by the collection window and the capture
// overlay: the number of images, capture another, finish, leave. Presses on
// it never reach the page behind it.
import type { JSX } from 'preact';
import { useT } from '../../shared/ipc';
import { Icono } from '../iconos';

export interface PropsBarraColeccion {
  count: number;
  busy: boolean;
  canNext: boolean;
  onNext: () => void;
  onDone: () => void;
  onExit: () => void;
  style?: JSX.CSSProperties;
}

const salir = ['m16 17 5-5-5-5', 'M21 12H9', 'M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4'];

export function BarraColeccion({ count, busy, canNext, onNext, onDone, onExit, style }: PropsBarraColeccion) {
  const t = useT();
  const detener = (e: Event) => e.stopPropagation();
  return (
    <div
      class="capture-toolbar collection-toolbar"
      role="toolbar"
      aria-label={t('Organizar varias imágenes')}
      style={style}
      onPointerDown={detener}
      onMouseDown={detener}
      onContextMenu={(e) => e.preventDefault()}
    >
      <span class="collection-count">
        <Icono nombre="square_stack_3d_up" tam={16} />
        <span>{t('{count} imágenes', { count })}</span>
      </span>
      <span class="collection-divider" />
      <button type="button" class="collection-action collection-next" disabled={busy || !canNext} onClick={onNext}>
        <Icono nombre="camera" tam={16} />
        <span>{t('Capturar')}</span>
      </button>
      <button type="button" class="collection-action collection-done" disabled={busy || count === 0} onClick={onDone}>
        <Icono nombre="checkmark" tam={16} />
        <span>{t('Completar colección')}</span>
      </button>
      <span class="collection-divider collection-divider-ancho" />
      <button
        type="button"
        class="collection-action collection-exit"
        title={t('Salir de la colección')}
        aria-label={t('Salir de la colección')}
        disabled={busy}
        onClick={onExit}
      >
        <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
          {salir.map((d) => (
            <path key={d} d={d} />
          ))}
        </svg>
      </button>
    </div>
  );
}
