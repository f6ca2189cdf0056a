// The options panel of the active annotation tool: shapes or mosaic modes,
// the palette and the size control. Presses and keys on it stay on it.
import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { formas, paleta, rangos, type Forma, type Herramienta, type ModoMosaico } from './anotaciones';
import { alturaOpciones } from './barra';

interface Props {
  herramienta: Herramienta;
  forma: Forma;
  modo: ModoMosaico;
  color: string;
  tamano: number;
  centro: number;
  top: number;
  alForma: (f: Forma) => void;
  alModo: (m: ModoMosaico) => void;
  alColor: (c: string) => void;
  // `deslizando`: the slider is still moving; its release comes as a last call without it.
  alTamano: (n: number, deslizando?: boolean) => void;
}

const nombresForma: Record<Forma, string> = {
  box: 'Rectángulo',
  rounded_box: 'Rectángulo redondeado',
  ellipse: 'Elipse',
  line: 'Línea',
  arrow: 'Flecha',
};

const iconosForma: Record<Forma, JSX.Element> = {
  box: <rect x="4" y="6" width="16" height="12" />,
  rounded_box: <rect x="4" y="6" width="16" height="12" rx="4" />,
  ellipse: <ellipse cx="12" cy="12" rx="8" ry="6" />,
  line: <path d="M5 19L19 5" />,
  arrow: <path d="M5 19L19 5M11 5h8v8" />,
};

const iconosModo: Record<ModoMosaico, JSX.Element> = {
  box: <path d="M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z" />,
  brush: <path d="M4 18c3 0 4-2 6-5s4-6 10-7M6 10h3v3H6zM14 14h3v3h-3z" />,
};

function Icono({ children }: { children: JSX.Element }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

// The text size field: a value typed within the range is applied at once; on
// leaving, an empty or non-numeric entry goes back to the current size and
// anything else is rounded and clamped. Enter and the wheel leave the field.
function CampoTamano({ tamano, alTamano }: { tamano: number; alTamano: (n: number) => void }) {
  const t = useT();
  const { min, max } = rangos.text;
  const [escrito, setEscrito] = useState<string | null>(null);
  const salir = (el: HTMLInputElement) => {
    const v = Number(el.value);
    if (el.value.trim() !== '' && Number.isFinite(v)) alTamano(Math.min(max, Math.max(min, Math.round(v))));
    setEscrito(null);
  };
  return (
    <input
      type="number"
      class="campo-tamano"
      aria-label={t('Tamaño')}
      title={t('Tamaño')}
      min={min}
      max={max}
      step={1}
      value={escrito ?? String(tamano)}
      onInput={(e) => {
        const el = e.currentTarget as HTMLInputElement;
        setEscrito(el.value);
        const v = Number(el.value);
        if (el.value.trim() !== '' && Number.isFinite(v) && v >= min && v <= max) alTamano(v);
      }}
      onBlur={(e) => salir(e.currentTarget as HTMLInputElement)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          (e.currentTarget as HTMLInputElement).blur();
        }
      }}
      onWheel={(e) => {
        e.preventDefault();
        (e.currentTarget as HTMLInputElement).blur();
      }}
    />
  );
}

export function Opciones(p: Props) {
  const t = useT();
  // The slider's release: the native change event (onChange here would be
  // every input).
  const deslizador = useRef<HTMLInputElement>(null);
  const alTamano = useRef(p.alTamano);
  alTamano.current = p.alTamano;
  useEffect(() => {
    const el = deslizador.current;
    if (!el) return;
    const suelta = () => alTamano.current(Number(el.value));
    el.addEventListener('change', suelta);
    return () => el.removeEventListener('change', suelta);
  }, [p.herramienta]);
  const h = p.herramienta;
  const { min, max } = rangos[h];
  const colores = h === 'shape' || h === 'brush' || h === 'text';
  const boton = (activo: boolean, titulo: string, alPulsar: () => void, icono: JSX.Element, dato: string) => (
    <button type="button" class={'boton-opcion' + (activo ? ' activo' : '')} data-opcion={dato} title={t(titulo)} aria-label={t(titulo)} aria-pressed={activo} onClick={alPulsar}>
      <Icono>{icono}</Icono>
    </button>
  );
  return (
    <div
      class="panel-opciones"
      role="toolbar"
      data-opciones={h}
      style={{ left: p.centro + 'px', top: p.top + 'px', height: alturaOpciones + 'px' }}
      onPointerDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}
    >
      {h === 'shape' && (
        <>
          {formas.map((f) => boton(p.forma === f, nombresForma[f], () => p.alForma(f), iconosForma[f], f))}
          <span class="separador" />
        </>
      )}
      {h === 'mosaic' && (
        <>
          {boton(p.modo === 'box', 'Mosaico rectangular', () => p.alModo('box'), iconosModo.box, 'mosaic-box')}
          {boton(p.modo === 'brush', 'Mosaico de pincel', () => p.alModo('brush'), iconosModo.brush, 'mosaic-brush')}
        </>
      )}
      {colores &&
        paleta.map((c) => (
          <button
            key={c}
            type="button"
            class={'color-opcion' + (p.color === c ? ' anillo' : '')}
            data-color-opcion={c}
            aria-label={t('Color {color}', { color: c })}
            title={t('Color {color}', { color: c })}
            aria-pressed={p.color === c}
            style={{ background: c }}
            onClick={() => p.alColor(c)}
          />
        ))}
      {h !== 'eraser' && <span class="separador" />}
      {h === 'text' ? (
        <CampoTamano tamano={p.tamano} alTamano={p.alTamano} />
      ) : (
        <label class="control-tamano" title={t('Tamaño')}>
          <span>{t('Tamaño')}</span>
          <input
            type="range"
            min={min}
            max={max}
            step={1}
            value={p.tamano}
            aria-label={t('Tamaño')}
            ref={deslizador}
            onInput={(e) => p.alTamano(Number((e.currentTarget as HTMLInputElement).value), true)}
            onKeyDown={(e) => e.stopPropagation()}
          />
          <span class="valor-tamano">{p.tamano}</span>
        </label>
      )}
    </div>
  );
}
