// The annotation tools: the active tool, its colour and size, the selected
// mark, and the history with undo and redo.
import { acotarTamano, ajustesDe, esForma, tamanoInicial, type Herramienta } from './anotaciones';
import type { Pagina } from './estado';
import * as historia from './historial';

export function marcasDe({ s, pintar }: Pagina) {
  function elegirHerramienta(h: Herramienta) {
    s.herramienta = s.herramienta === h ? null : h;
    s.tamano = tamanoInicial(h);
    pintar();
  }
  function deshacer() {
    if (s.ocupado || !historia.puedeDeshacer(s.historial)) return;
    s.antesDeDeslizar = null;
    s.historial = historia.deshacer(s.historial);
    s.seleccionada = null;
    pintar();
  }
  function rehacer() {
    if (s.ocupado || !historia.puedeRehacer(s.historial)) return;
    s.antesDeDeslizar = null;
    s.historial = historia.rehacer(s.historial);
    s.seleccionada = null;
    pintar();
  }
  // The selected shape, while the shape tool is active: the options change it too.
  const formaElegida = () => {
    const i = s.seleccionada;
    const m = i === null ? undefined : s.historial.annotations[i];
    return s.herramienta === 'shape' && i !== null && m && esForma(m.kind) ? i : null;
  };
  function cambiarColor(c: string) {
    s.colorMarca = c;
    const i = formaElegida();
    if (i !== null) s.historial = historia.actualizarUno(s.historial, i, { ...s.historial.annotations[i], color: c });
    pintar();
  }
  // A size from the panel; while the slider is being dragged (`deslizando`)
  // the selected shape follows it, and its release makes one history step.
  function cambiarTamano(n: number, deslizando = false) {
    if (!s.herramienta) return;
    s.tamano = acotarTamano(s.herramienta, n);
    const i = formaElegida();
    if (i !== null) {
      const base = s.antesDeDeslizar ?? s.historial;
      const m = { ...base.annotations[i], size: s.tamano };
      if (deslizando) {
        s.antesDeDeslizar = base;
        s.historial = { ...base, annotations: base.annotations.map((a, k) => (k === i ? m : a)) };
      } else {
        s.antesDeDeslizar = null;
        s.historial = historia.actualizarUno(base, i, m);
      }
    } else s.antesDeDeslizar = null;
    pintar();
  }
  function seleccionarMarca(i: number | null) {
    s.seleccionada = i;
    const m = i === null ? undefined : s.historial.annotations[i];
    if (m) {
      const a = ajustesDe(m);
      s.colorMarca = a.color;
      if (s.herramienta) s.tamano = acotarTamano(s.herramienta, a.size);
    }
    pintar();
  }
  const cambiarHistorial = (f: (h: historia.Historial) => historia.Historial) => {
    s.antesDeDeslizar = null;
    s.historial = f(s.historial);
    pintar();
  };

  return { elegirHerramienta, deshacer, rehacer, cambiarColor, cambiarTamano, seleccionarMarca, cambiarHistorial };
}

export type Marcas = ReturnType<typeof marcasDe>;
