// Line icons of the pages, by name (24 × 24, drawn with the current colour).
import type { JSX } from 'preact';
import { iconoApagar } from '../shared/teclas';

const trazos: Record<string, string[]> = {
  gear_alt: [
    'M12 15.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
    'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z',
  ],
  camera: [
    'M4 7h3l2-3h6l2 3h3a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1z',
    'M12 17a4 4 0 1 0 0-8 4 4 0 0 0 0 8z',
  ],
  square_stack_3d_up: ['M12 3l9 5-9 5-9-5 9-5z', 'M3 13l9 5 9-5', 'M3 17.5l9 5 9-5'],
  person_crop_circle: [
    'M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z',
    'M12 13a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
    'M5.5 19.2a7.5 7.5 0 0 1 13 0',
  ],
  info_circle: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z', 'M12 11v6', 'M12 7.5v.01'],
  timer: ['M12 22a8 8 0 1 0 0-16 8 8 0 0 0 0 16z', 'M12 10v4l2.5 2', 'M9 2h6'],
  cursor_rays: ['M9 9l11 4-5 1.5L13.5 20z', 'M4 4l2 2', 'M9 2v3', 'M2 9h3'],
  zoom_in: ['M10.5 18a7.5 7.5 0 1 0 0-15 7.5 7.5 0 0 0 0 15z', 'M21 21l-5.2-5.2', 'M10.5 7.5v6', 'M7.5 10.5h6'],
  crop: ['M6 2v14a2 2 0 0 0 2 2h14', 'M18 22V8a2 2 0 0 0-2-2H2'],
  doc_on_clipboard: [
    'M9 4H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-2',
    'M9 3h6v3H9z',
    'M9 12h6',
    'M9 16h4',
  ],
  speaker_2: ['M11 5L6 9H3v6h3l5 4z', 'M15.5 8.5a5 5 0 0 1 0 7', 'M18.5 5.5a9 9 0 0 1 0 13'],
  circle_lefthalf_fill: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z', 'M12 2v20'],
  globe: [
    'M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z',
    'M2 12h20',
    'M12 2a15 15 0 0 1 4 10 15 15 0 0 1-4 10 15 15 0 0 1-4-10 15 15 0 0 1 4-10z',
  ],
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  folder_open: [
    'M3 18V6a1 1 0 0 1 1-1h5l2 2h7a1 1 0 0 1 1 1v2',
    'M3 18l2.6-7.2A1 1 0 0 1 6.5 10H21l-2.8 8.2a1 1 0 0 1-.9.8H4a1 1 0 0 1-1-1z',
  ],
  trash: ['M3 6h18', 'M8 6V4h8v2', 'M6 6l1 14a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1l1-14', 'M10 11v6', 'M14 11v6'],
  question_circle: [
    'M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z',
    'M9.1 9a3 3 0 0 1 5.8 1c0 2-3 2.5-3 4.5',
    'M12 17.5v.01',
  ],
  checkmark: ['M4 12.5l5 5L20 6.5'],
  checkmark_circle_fill: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z', 'M7.5 12.5l3 3 6-6.5'],
  desktopcomputer: ['M3 4h18v12H3z', 'M8 20h8', 'M12 16v4'],
  mic: ['M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z', 'M5 11a7 7 0 0 0 14 0', 'M12 18v3'],
  paintbrush: ['M18.4 2.6a2 2 0 0 1 2.9 2.9L12 14.8 9.2 12z', 'M9 13.5c-2.5 0-4 1.7-4 3.9 0 1.6-1 2.6-2 2.6 1 1 2.5 1.5 4 1.5 3 0 5-2 5-4.5z'],
  arrow_clockwise: ['M20 12a8 8 0 1 1-2.3-5.7', 'M20 4v5h-5'],
  xmark: ['M6 6l12 12', 'M18 6L6 18'],
  power: [iconoApagar],
  speaker_slash: ['M11 5L6 9H3v6h3l5 4z', 'M16 9l6 6', 'M22 9l-6 6'],
  mic_slash: ['M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z', 'M5 11a7 7 0 0 0 14 0', 'M12 18v3', 'M3 3l18 18'],
  eye: ['M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z', 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z'],
  photo: ['M3 5h18v14H3z', 'M8.5 10.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z', 'M21 15l-5-5L5 19'],
  sparkles: ['M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z', 'M19 15l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z'],
  exclamationmark_circle: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z', 'M12 7v6', 'M12 16.5v.01'],
  arrow_up_left_and_arrow_down_right: ['M4 10V4h6', 'M4 4l6 6', 'M20 14v6h-6', 'M20 20l-6-6'],
  doc_on_doc: ['M8 8h11v12H8z', 'M5 16V5a1 1 0 0 1 1-1h10'],
  square_and_arrow_down: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  infinity: ['M12 12c-2-2.7-3.6-4-5.5-4a4 4 0 0 0 0 8c1.9 0 3.5-1.3 5.5-4zm0 0c2 2.7 3.6 4 5.5 4a4 4 0 0 0 0-8c-1.9 0-3.5 1.3-5.5 4z'],
  crown: ['M3 8l4.5 4L12 5l4.5 7L21 8l-2 11H5z'],
  cart: ['M3 4h2l2.4 11.2a1 1 0 0 0 1 .8h9.2a1 1 0 0 0 1-.8L20 8H6', 'M9 20.5a.5.5 0 1 0 0-1 .5.5 0 0 0 0 1z', 'M17 20.5a.5.5 0 1 0 0-1 .5.5 0 0 0 0 1z'],
  clock: ['M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z', 'M12 7v5l3 2'],
  grip: ['M9 6h.01', 'M15 6h.01', 'M9 12h.01', 'M15 12h.01', 'M9 18h.01', 'M15 18h.01'],
};

export function Icono({ nombre, tam = 16, clase, relleno }: { nombre: string; tam?: number; clase?: string; relleno?: boolean }): JSX.Element {
  const caminos = trazos[nombre] ?? trazos.info_circle;
  return (
    <svg
      class={'icono' + (clase ? ' ' + clase : '')}
      width={tam}
      height={tam}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      data-icono={nombre}
    >
      {caminos.map((d, i) => (
        <path key={i} d={d} fill={relleno && i === 0 ? 'currentColor' : 'none'} fill-opacity={relleno && i === 0 ? 0.22 : undefined} />
      ))}
    </svg>
  );
}
