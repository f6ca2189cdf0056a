// The magnifier: hair lines through the pointer and a panel with the 36 × 36
// image pixels around it at 6×, its coordinates and colour.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useT } from '../../shared/ipc';
import { colocarLupa, lupa, origenLupa, textoColor, type FormatoColor, type Vista } from './geometria';

interface Props {
  lienzo: HTMLCanvasElement;
  x: number;
  y: number;
  escala: number;
  vista: Vista;
  color: string;
  formato: FormatoColor;
}

export function Lupa({ lienzo, x, y, escala, vista, color, formato }: Props) {
  const t = useT();
  const ref = useRef<HTMLCanvasElement>(null);
  const ix = x * escala;
  const iy = y * escala;

  useLayoutEffect(() => {
    const ctx = ref.current?.getContext('2d');
    if (!ctx) return;
    const { lienzo: tam, bloque, lado } = lupa;
    const sx = origenLupa(ix, lienzo.width);
    const sy = origenLupa(iy, lienzo.height);
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, tam, tam);
    ctx.drawImage(lienzo, sx, sy, lado, lado, 0, 0, lado * bloque, lado * bloque);
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.28)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let i = 0; i <= lado; i++) {
      ctx.moveTo(i * bloque + 0.5, 0);
      ctx.lineTo(i * bloque + 0.5, tam);
      ctx.moveTo(0, i * bloque + 0.5);
      ctx.lineTo(tam, i * bloque + 0.5);
    }
    ctx.stroke();
    const cx = Math.min(Math.max(Math.floor(ix) - sx, 0), lado - 1);
    const cy = Math.min(Math.max(Math.floor(iy) - sy, 0), lado - 1);
    ctx.strokeStyle = '#3b82f6';
    ctx.lineWidth = 2;
    ctx.strokeRect(cx * bloque + 1, cy * bloque + 1, bloque, bloque);
  });

  const pos = colocarLupa(x, y, vista);
  return (
    <>
      <div class="pelo pelo-h" style={{ top: y + 'px' }} />
      <div class="pelo pelo-v" style={{ left: x + 'px' }} />
      <div class="lupa" style={{ left: pos.left + 'px', top: pos.top + 'px' }}>
        <canvas ref={ref} width={lupa.lienzo} height={lupa.lienzo} />
        <div class="lupa-datos">
          <span class="lupa-coords">{Math.round(ix) + ', ' + Math.round(iy)}</span>
          <span class="lupa-color">
            <span class="muestra" style={{ background: color }} />
            <span data-color>{textoColor(color, formato)}</span>
          </span>
        </div>
        <div class="lupa-pie">
          <kbd>C</kbd>
          <span>{t('Pulsa X para cambiar')}</span>
        </div>
      </div>
    </>
  );
}
