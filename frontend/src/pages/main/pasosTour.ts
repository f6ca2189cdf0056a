// The settings tour's stops, in order.
export interface PasoTour {
  id: string;
  seccion: string;
  objetivo: string;
  titulo: string;
  texto: string;
}

export const pasosTour: PasoTour[] = [
  {
    id: 'secciones',
    seccion: 'capturar',
    objetivo: 'secciones',
    titulo: 'Todo está en estas cuatro',
    texto: 'No hay más pantallas ni menús escondidos: lo que se puede cambiar está repartido aquí, y cada una cabe entera sin bajar.',
  },
  {
    id: 'atajo',
    seccion: 'capturar',
    objetivo: 'al-pulsar',
    titulo: 'La tecla que lo empieza todo',
    texto:
      'Congela la pantalla para que recortes con calma. Y puedes pedirle que espere 3 o 5 segundos: es la única forma de fotografiar un menú abierto, porque al pulsar el atajo se cierra.',
  },
  {
    id: 'recorte',
    seccion: 'capturar',
    objetivo: 'la-captura',
    titulo: 'Qué pasa al soltar el ratón',
    texto:
      'Con «Se copia sola» la imagen va al portapapeles y se acabó, cero clics. Con «Sale la barra» eliges cada vez entre copiar, guardar, editar o anclar.',
  },
  {
    id: 'archivos',
    seccion: 'app',
    objetivo: 'archivos',
    titulo: 'Dónde acaba lo que capturas',
    texto:
      'La carpeta a la que van las capturas que guardas. El nombre lo pone Quilmark con la fecha y la hora, y nunca pisa una que ya exista.',
  },
  {
    id: 'ayudar',
    seccion: 'about',
    objetivo: 'acerca',
    titulo: 'Ya está',
    texto:
      'Quilmark es gratis, sin cuentas y sin anuncios. Las capturas normales son locales; solo AI 整理 envía la imagen al servicio configurado.',
  },
];

// The step after a key press: ArrowRight and ArrowLeft move within the steps.
export function pasoTrasTecla(paso: number, tecla: string, total = pasosTour.length): number {
  if (tecla === 'ArrowRight') return Math.min(paso + 1, total - 1);
  if (tecla === 'ArrowLeft') return Math.max(paso - 1, 0);
  return paso;
}
