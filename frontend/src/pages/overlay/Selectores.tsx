// The toolbar's two AI pickers: the output ratio and the arrangement style.
// Each follows the native settings through its events and starts afresh
// every time the toolbar is shown.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getSettings, idiomaEfectivo, listen, outputRatioEvent, setAiOutputRatio, useT } from '../../shared/ipc';
import { selectStyle, styleCatalog, type Catalog } from '../../shared/styles';
import { textoError } from './carga';
import { useEmergente } from './emergente';
import { catalogoIncorporado, esCatalogo, esProporcion, estiloMostrado, nombreEstilo, proporciones, textoProporcion } from './selectores';

export const stylesChangedEvent = 'quilmark://styles-changed';
export const styleSelectedEvent = 'quilmark://style-selected';

interface Props {
  deshabilitado: boolean;
  abajo: boolean;
}

// Open state that closes whenever the picker is disabled.
function useAbierto(deshabilitado: boolean) {
  const [abierto, setAbierto] = useState(false);
  useEffect(() => {
    if (deshabilitado) setAbierto(false);
  }, [deshabilitado]);
  return [abierto, setAbierto] as const;
}

export function SelectorProporcion({ deshabilitado, abajo }: Props) {
  const t = useT();
  const [valor, setValor] = useState('auto');
  const [error, setError] = useState('');
  const [guardando, setGuardando] = useState(false);
  const eventos = useRef(0);
  const vivo = useRef(true);
  const zona = useRef<HTMLDivElement>(null);
  const disparador = useRef<HTMLButtonElement>(null);
  const inactivo = deshabilitado || guardando;
  const [abierto, setAbierto] = useAbierto(deshabilitado);
  useEmergente(abierto, () => setAbierto(false), zona, disparador);

  useEffect(() => {
    vivo.current = true;
    const quitar = listen(outputRatioEvent, (p) => {
      eventos.current++;
      if (esProporcion(p)) setValor(p);
    });
    const n = eventos.current;
    getSettings()
      .then((s) => {
        if (vivo.current && n === eventos.current && esProporcion(s.aiOutputRatio)) setValor(s.aiOutputRatio);
      })
      .catch(() => undefined);
    return () => {
      vivo.current = false;
      quitar();
    };
  }, []);

  const elegir = (r: string) => {
    if (guardando) return;
    setGuardando(true);
    setError('');
    setAiOutputRatio(r)
      .then(() => {
        if (!vivo.current) return;
        eventos.current++;
        setValor(r);
        setAbierto(false);
      })
      .catch((e) => vivo.current && setError(textoError(e)))
      .finally(() => vivo.current && setGuardando(false));
  };

  const texto = textoProporcion(valor);
  return (
    <div class="grupo-selector" ref={zona}>
      <button
        ref={disparador}
        type="button"
        class={'boton-barra selector-barra' + (abierto ? ' abierto' : '')}
        data-boton="proporcion"
        title={t('Proporción de salida') + ' · ' + texto}
        aria-haspopup="true"
        aria-expanded={abierto}
        disabled={inactivo}
        onClick={() => {
          setError('');
          setAbierto((a) => !a);
        }}
      >
        {texto}
      </button>
      {abierto && (
        <div class={'menu-flotante emergente-proporcion ' + (abajo ? 'abajo' : 'arriba')}>
          <div class="fila-proporciones" role="group" aria-label={t('Elegir proporción')}>
            {proporciones.map((r) => (
              <button
                key={r}
                type="button"
                class={'opcion-proporcion' + (r === valor ? ' elegida' : '')}
                aria-pressed={r === valor}
                disabled={guardando}
                onClick={() => elegir(r)}
              >
                {textoProporcion(r)}
              </button>
            ))}
          </div>
          {error && (
            <p class="error-emergente" role="alert">
              {t(error)}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

export function SelectorEstilo({ deshabilitado, abajo }: Props) {
  const t = useT();
  const [catalogo, setCatalogo] = useState<Catalog>(catalogoIncorporado);
  const [elegido, setElegido] = useState('minimal');
  const [error, setError] = useState('');
  const [eligiendo, setEligiendo] = useState(false);
  const eventos = useRef(0);
  const vivo = useRef(true);
  const zona = useRef<HTMLDivElement>(null);
  const disparador = useRef<HTMLButtonElement>(null);
  const inactivo = deshabilitado || eligiendo;
  const [abierto, setAbierto] = useAbierto(deshabilitado);
  useEmergente(abierto, () => setAbierto(false), zona, disparador);

  useEffect(() => {
    vivo.current = true;
    const quitarCatalogo = listen(stylesChangedEvent, (p) => {
      eventos.current++;
      if (esCatalogo(p)) setCatalogo(p);
    });
    const quitarElegido = listen(styleSelectedEvent, (p) => {
      eventos.current++;
      if (typeof p === 'string') setElegido(p);
    });
    const n = eventos.current;
    const vigente = () => vivo.current && n === eventos.current;
    styleCatalog()
      .then((c) => {
        if (vigente() && esCatalogo(c) && c.styles.length > 0) setCatalogo(c);
      })
      .catch(() => undefined);
    getSettings()
      .then((s) => {
        if (vigente() && typeof s.aiStyle === 'string' && s.aiStyle !== '') setElegido(s.aiStyle);
      })
      .catch(() => undefined);
    return () => {
      vivo.current = false;
      quitarCatalogo();
      quitarElegido();
    };
  }, []);

  const elegir = (id: string) => {
    if (eligiendo) return;
    setEligiendo(true);
    setError('');
    selectStyle(id)
      .then(() => {
        if (!vivo.current) return;
        setElegido(id);
        setAbierto(false);
      })
      .catch(() => vivo.current && setError('风格选择失败，请重试'))
      .finally(() => vivo.current && setEligiendo(false));
  };

  const idioma = idiomaEfectivo();
  const nombre = nombreEstilo(estiloMostrado(catalogo, elegido), idioma);
  return (
    <div class="grupo-selector" ref={zona}>
      <button
        ref={disparador}
        type="button"
        class={'boton-barra selector-barra' + (abierto ? ' abierto' : '')}
        data-boton="estilo"
        title={nombre}
        aria-label={t('整理风格')}
        aria-haspopup="menu"
        aria-expanded={abierto}
        disabled={inactivo}
        onClick={() => {
          setError('');
          setAbierto((a) => !a);
        }}
      >
        <span class="nombre-estilo">{nombre}</span>
      </button>
      {abierto && (
        <div class={'menu-flotante ' + (abajo ? 'abajo' : 'arriba')} role="menu" aria-label={t('整理风格')}>
          {catalogo.styles.map((s) => (
            <button
              key={s.id}
              type="button"
              role="menuitemradio"
              aria-checked={s.id === elegido}
              class="menu-elemento"
              disabled={eligiendo}
              onClick={() => elegir(s.id)}
            >
              <span class="marca-radio" aria-hidden="true">
                {s.id === elegido ? '●' : ''}
              </span>
              <span>{nombreEstilo(s, idioma)}</span>
            </button>
          ))}
          {error && (
            <p class="error-emergente" role="alert">
              {t(error)}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
