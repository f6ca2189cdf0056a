// The settings tour: one card at a time lit up, with a card that explains it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { Icono } from '../iconos';
import { colocarTarjetaTour, type Caja } from './colocar';
import { Desvanecer } from './Desvanecer';
import { pasosTour, pasoTrasTecla } from './pasosTour';

export function Tour(props: { abierto: boolean; dibujado: boolean; cerrar: () => void; navegar: (seccion: string) => void }) {
  const t = useT();
  const [paso, setPaso] = useState(0);
  const [rect, setRect] = useState<Caja | null>(null);
  const [alto, setAlto] = useState(180);
  const [ventana, setVentana] = useState({ width: window.innerWidth, height: window.innerHeight });
  const tarjeta = useRef<HTMLDivElement>(null);
  const siguiente = useRef<HTMLButtonElement>(null);
  const visible = props.abierto && props.dibujado;
  const navegar = useRef(props.navegar);
  navegar.current = props.navegar;

  useEffect(() => {
    if (props.abierto) setPaso(0);
  }, [props.abierto]);

  // Select the step's section, then find its anchor (up to 30 frames).
  useEffect(() => {
    if (!visible) return;
    const p = pasosTour[paso]!;
    navegar.current(p.seccion);
    let cuadro = 0;
    let intentos = 0;
    const medir = () => {
      const el = document.querySelector(`[data-tour="${p.objetivo}"]`);
      if (!el && intentos < 30) {
        intentos++;
        cuadro = requestAnimationFrame(medir);
        return;
      }
      if (!el) {
        setRect(null);
        return;
      }
      const r = el.getBoundingClientRect();
      setRect({ top: r.top, left: r.left, width: r.width, height: r.height });
    };
    setRect(null);
    medir();
    const redimensionar = () => {
      setVentana({ width: window.innerWidth, height: window.innerHeight });
      intentos = 30;
      medir();
    };
    window.addEventListener('resize', redimensionar);
    return () => {
      cancelAnimationFrame(cuadro);
      window.removeEventListener('resize', redimensionar);
    };
  }, [visible, paso]);

  useLayoutEffect(() => {
    const el = tarjeta.current;
    if (!el) return;
    const h = el.offsetHeight;
    if (Math.abs(h - alto) >= 1) setAlto(h);
  });

  useEffect(() => {
    if (!visible) return;
    siguiente.current?.focus();
    const tecla = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        props.cerrar();
      } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        e.preventDefault();
        setPaso((n) => pasoTrasTecla(n, e.key));
      }
    };
    window.addEventListener('keydown', tecla);
    return () => window.removeEventListener('keydown', tecla);
  }, [visible, paso]);

  const p = pasosTour[paso]!;
  const ultimo = paso === pasosTour.length - 1;
  const pos = colocarTarjetaTour(rect, alto, ventana);
  return (
    <Desvanecer visible={visible} clase="tour">
      {rect ? (
        <div
          class="tour-foco"
          style={{ top: `${rect.top}px`, left: `${rect.left}px`, width: `${rect.width}px`, height: `${rect.height}px` }}
        />
      ) : (
        <div class="tour-oscuro" />
      )}
      <div
        ref={tarjeta}
        class="tour-tarjeta"
        role="dialog"
        aria-label={t(p.titulo)}
        data-paso={p.id}
        style={{ top: `${pos.top}px`, left: `${pos.left}px` }}
      >
        <button type="button" class="boton-cerrar tour-cerrar" aria-label={t('Cerrar el tour')} onClick={props.cerrar}>
          <Icono nombre="xmark" tam={14} />
        </button>
        <h3>{t(p.titulo)}</h3>
        <p>{t(p.texto)}</p>
        <div class="tour-pie">
          <span class="puntos">
            {pasosTour.map((s, i) => (
              <span key={s.id} class={'punto' + (i === paso ? ' actual' : '')} />
            ))}
          </span>
          {paso > 0 && (
            <button type="button" class="boton-fila" onClick={() => setPaso((n) => pasoTrasTecla(n, 'ArrowLeft'))}>
              {t('Atrás')}
            </button>
          )}
          <button
            ref={siguiente}
            type="button"
            class="boton-fila primario"
            onClick={() => (ultimo ? props.cerrar() : setPaso((n) => pasoTrasTecla(n, 'ArrowRight')))}
          >
            {ultimo ? t('Listo') : t('Siguiente')}
          </button>
        </div>
      </div>
    </Desvanecer>
  );
}
