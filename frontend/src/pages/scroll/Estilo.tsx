// The toolbar's style button and the list of styles it opens under the bar.
// The catalog is read when the bar starts (so the button names the selected
// style) and again on every press; a pick is kept only once the native side
// has stored it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { idiomaEfectivo, useT } from '../../shared/ipc';
import { catalogoIncorporado, esCatalogo, nombreElegido, nombreEstilo, selectStyle, styleCatalog, type Catalog } from '../../shared/styles';

export function SelectorEstilo({ elegido, alElegir }: { elegido: string; alElegir: (id: string) => void }) {
  const t = useT();
  const [catalogo, setCatalogo] = useState<Catalog>(catalogoIncorporado);
  const [abierto, setAbierto] = useState(false);
  const eligiendo = useRef(false);
  const idioma = idiomaEfectivo();
  const nombre = nombreElegido(catalogo, elegido, idioma);

  const cargar = () => {
    styleCatalog()
      .then((c) => {
        if (esCatalogo(c) && c.styles.length > 0) setCatalogo(c);
      })
      .catch(() => undefined);
  };
  useEffect(cargar, []);
  const pulsar = () => {
    cargar();
    setAbierto((a) => !a);
  };
  const elegir = (id: string) => {
    if (eligiendo.current) return;
    eligiendo.current = true;
    selectStyle(id)
      .then(() => {
        alElegir(id);
        setAbierto(false);
      })
      .catch(() => undefined)
      .finally(() => (eligiendo.current = false));
  };

  return (
    <>
      <button
        type="button"
        class={'scroll-boton scroll-boton-estilo' + (abierto ? ' abierto' : '')}
        data-boton="estilo"
        title={t('整理风格') + ' · ' + nombre}
        aria-haspopup="menu"
        aria-expanded={abierto}
        onClick={pulsar}
      >
        <span class="scroll-nombre-estilo">{nombre}</span>
        <svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
          <path d="M6 9l6 6 6-6" />
        </svg>
      </button>
      {abierto && (
        <div class="scroll-estilos" role="menu" aria-label={t('整理风格')}>
          {catalogo.styles.map((s) => (
            <button
              key={s.id}
              type="button"
              role="menuitemradio"
              aria-checked={s.id === elegido}
              class={'scroll-estilo' + (s.id === elegido ? ' elegido' : '')}
              onClick={() => elegir(s.id)}
            >
              {nombreEstilo(s, idioma)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
