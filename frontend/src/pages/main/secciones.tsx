// The sections "Capturar" and "La app" of the settings view.
import { clearCache, openFolder, pickDirectory, setIdioma, useT } from '../../shared/ipc';
import { formatBytes } from '../../shared/format';
import { setTema } from '../../shared/tema';
import type { Language, Settings, Theme } from '../../shared/types';
import { BotonFila, Fila, Interruptor, Segmentado, Selector, Tarjeta } from './controles';
import { Grabador } from './Grabador';
import type { Parche } from './guardar';

export interface EstadoAtajos {
  capture: boolean;
  printScreen: boolean;
  winShiftS: boolean;
}

export interface EstadoCache {
  bytes: number;
  sessions: number;
}

export interface PropsSeccion {
  ajustes: Settings;
  atajos: EstadoAtajos;
  cache: EstadoCache;
  guardar: (parche: Parche) => void;
  setError: (texto: string) => void;
  setCache: (c: EstadoCache) => void;
  mostrarBienvenida: () => void;
  empezarTour: () => void;
}

export function SeccionCapturar({ ajustes, atajos, guardar }: PropsSeccion) {
  const t = useT();
  const retraso = ajustes.captureDelaySeconds;
  return (
    <>
      <Tarjeta titulo={t('Al pulsar el atajo')} tour="al-pulsar">
        <Fila
          icono="camera"
          etiqueta={t('Capturar región')}
          explicacion={t(
            'Congela la pantalla en el momento de pulsarla y te deja recortar encima de esa foto quieta: lo que se mueva debajo ya no te estorba. Las combinaciones que ya usan el escritorio u otro programa no llegan hasta aquí.',
          )}
          pista={atajos.capture ? undefined : t('esa combinación está ocupada')}
          tono="warn"
        >
          <Grabador atajo={ajustes.captureShortcut} registrado={atajos.capture} onCambio={(a) => guardar({ captureShortcut: a })} />
        </Fila>
        <Fila
          icono="timer"
          etiqueta={t('Esperar antes de capturar')}
          explicacion={t(
            'La pantalla se congela justo al pulsar el atajo, así que un menú abierto se cierra antes de que dé tiempo a fotografiarlo. Con 3 o 5 segundos, pulsas primero, abres el menú y la foto se toma sola cuando ya está delante.',
          )}
          pista={retraso === 0 ? t('la pantalla se congela al pulsar el atajo') : t('da tiempo a abrir el menú que quieres fotografiar')}
          apilada
        >
          <Segmentado
            valor={retraso}
            etiqueta={t('Esperar antes de capturar')}
            opciones={[
              { valor: 0, etiqueta: t('Sin espera') },
              { valor: 3, etiqueta: t('3 segundos') },
              { valor: 5, etiqueta: t('5 segundos') },
            ]}
            onCambio={(v) => guardar({ captureDelaySeconds: v })}
          />
        </Fila>
      </Tarjeta>
      <Tarjeta titulo={t('La captura')} tour="la-captura">
        <Fila
          icono="cursor_rays"
          etiqueta={t('Incluir el cursor')}
          explicacion={t(
            'Si el puntero del ratón sale dentro de la captura. Para señalar un botón viene bien; para una captura limpia sobra. Hay que decidirlo antes de disparar porque después ya no se puede quitar.',
          )}
        >
          <Interruptor activo={ajustes.captureCursor} etiqueta={t('Incluir el cursor')} onCambio={(v) => guardar({ captureCursor: v })} />
        </Fila>
        <Fila
          icono="zoom_in"
          etiqueta={t('Lupa de píxel')}
          explicacion={t(
            'Mientras arrastras, una lupa de 6 aumentos con retícula te enseña el píxel exacto que hay bajo el cursor y su color en hexadecimal. Con la tecla C te llevas ese color al portapapeles sin capturar nada.',
          )}
        >
          <Interruptor activo={ajustes.showMagnifier} etiqueta={t('Lupa de píxel')} onCambio={(v) => guardar({ showMagnifier: v })} />
        </Fila>
        <Fila
          icono="crop"
          etiqueta={t('Al soltar el ratón')}
          explicacion={t(
            'Con la barra sales a decidir: copiar, guardar, editar, anclar encima de todo o leer el texto. Sin ella el recorte se va directo al portapapeles y el overlay desaparece, que es un clic menos cuando siempre haces lo mismo.',
          )}
          pista={
            ajustes.captureFlow === 'instant' ? t('va directa al portapapeles') : t('sale la barra para copiar, guardar o editar')
          }
          apilada
        >
          <Segmentado
            valor={ajustes.captureFlow}
            etiqueta={t('Al soltar el ratón')}
            opciones={[
              { valor: 'toolbar', etiqueta: t('Sale la barra') },
              { valor: 'instant', etiqueta: t('Se copia sola') },
            ]}
            onCambio={(v) => guardar({ captureFlow: v })}
          />
        </Fila>
        <Fila
          icono="doc_on_clipboard"
          etiqueta={t('Copiar al guardar')}
          explicacion={t(
            'Guardar deja el archivo en tu carpeta, y con esto además lo deja pegable. Es para cuando quieres las dos cosas a la vez: el archivo para luego y la imagen para pegarla ahora mismo en un chat.',
          )}
        >
          <Interruptor
            activo={ajustes.copyAfterCapture}
            etiqueta={t('Copiar al guardar')}
            onCambio={(v) => guardar({ copyAfterCapture: v })}
          />
        </Fila>
        <Fila
          icono="speaker_2"
          etiqueta={t('Sonido de obturador')}
          explicacion={t(
            'Un clic de cámara al capturar, como el de una réflex. Sirve para saber que la captura ha salido sin mirar la pantalla. Viene apagado para no interrumpir reuniones.',
          )}
        >
          <Interruptor activo={ajustes.playSound} etiqueta={t('Sonido de obturador')} onCambio={(v) => guardar({ playSound: v })} />
        </Fila>
      </Tarjeta>
    </>
  );
}

export function SeccionApp(props: PropsSeccion) {
  const t = useT();
  const { ajustes, cache, guardar } = props;
  const cambiarCarpeta = () => {
    pickDirectory()
      .then((ruta) => {
        if (typeof ruta === 'string' && ruta !== '') guardar({ saveDirectory: ruta });
      })
      .catch(() => undefined);
  };
  const vaciar = () => {
    clearCache()
      .then((c) => props.setCache(c as EstadoCache))
      .catch((e) => props.setError(t(String(e))));
  };
  const sesiones = `${cache.sessions} ${t(cache.sessions === 1 ? 'sesión' : 'sesiones')}`;
  return (
    <>
      <Tarjeta titulo={t('Aspecto')}>
        <Fila
          icono="circle_lefthalf_fill"
          etiqueta={t('Tema')}
          explicacion={t('Claro, oscuro, o lo que diga el tema del escritorio y cambiar con él. Es solo el color de estas ventanas; lo que capturas no cambia.')}
        >
          <Segmentado<Theme>
            valor={ajustes.theme}
            etiqueta={t('Tema')}
            opciones={[
              { valor: 'claro', etiqueta: t('Claro') },
              { valor: 'oscuro', etiqueta: t('Oscuro') },
              { valor: 'sistema', etiqueta: t('Sistema') },
            ]}
            onCambio={(v) => {
              setTema(v);
              guardar({ theme: v });
            }}
          />
        </Fila>
        <Fila
          icono="globe"
          etiqueta={t('Idioma')}
          explicacion={t(
            'Español, inglés, chino simplificado, o el del escritorio si Quilmark lo habla. Cambia al momento y no hace falta reiniciar nada.',
          )}
        >
          <Selector<Language>
            valor={ajustes.language}
            etiqueta={t('Idioma')}
            opciones={[
              { valor: 'sistema', etiqueta: t('Automático') },
              { valor: 'es', etiqueta: 'Español' },
              { valor: 'en', etiqueta: 'English' },
              { valor: 'zh-CN', etiqueta: '简体中文' },
            ]}
            onCambio={(v) => {
              setIdioma(v);
              guardar({ language: v });
            }}
          />
        </Fila>
      </Tarjeta>
      <Tarjeta titulo={t('Archivos')} tour="archivos">
        <Fila
          icono="folder"
          etiqueta={t('Carpeta de destino')}
          explicacion={t(
            'Donde caen las capturas que guardas. El nombre lo pone Quilmark con la fecha y la hora, y si ya existiera una igual no la pisa nunca.',
          )}
        >
          <span class="ruta" title={ajustes.saveDirectory}>
            {ajustes.saveDirectory}
          </span>
          <BotonFila data-accion="abrir" onClick={() => openFolder(ajustes.saveDirectory).catch(() => undefined)}>
            {t('Abrir')}
          </BotonFila>
          <BotonFila data-accion="cambiar" onClick={cambiarCarpeta}>
            {t('Cambiar')}
          </BotonFila>
        </Fila>
        <Fila
          icono="trash"
          etiqueta={t('Caché del editor')}
          explicacion={t(
            'Las capturas temporales abiertas en el editor. Vaciarlo no toca ninguna captura guardada: solo elimina sesiones que quedaron a medias.',
          )}
        >
          <span class="valor-cache" title={sesiones}>
            {cache.sessions === 0 ? t('vacía') : formatBytes(cache.bytes)}
          </span>
          <BotonFila peligro data-accion="vaciar" disabled={cache.sessions === 0} onClick={vaciar}>
            {t('Vaciar')}
          </BotonFila>
        </Fila>
      </Tarjeta>
      <Tarjeta titulo={t('Quilmark')}>
        <Fila icono="question_circle" etiqueta={t('Bienvenida y guía')}>
          <BotonFila data-accion="bienvenida" onClick={props.mostrarBienvenida}>
            {t('Bienvenida')}
          </BotonFila>
          <BotonFila data-accion="tour" onClick={props.empezarTour}>
            {t('Tour de los ajustes')}
          </BotonFila>
        </Fila>
      </Tarjeta>
    </>
  );
}
