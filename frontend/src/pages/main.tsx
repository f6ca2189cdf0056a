// The main window's page: a blank loading view, the welcome of a first run,
// and the settings view with its sections.
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import '../shared/styles.css';
import './main.css';
import './main/controles.css';
import './main/guias.css';
import { getSettings, invoke, setIdioma, setSettingsMaterial } from '../shared/ipc';
import { setTema } from '../shared/tema';
import { Bienvenida } from './main/Bienvenida';
import { escucharSeccionPedida, VistaAjustes } from './main/VistaAjustes';

type Vista = 'cargando' | 'bienvenida' | 'ajustes';

const ventana = (cmd: string, args: Record<string, unknown>) =>
  invoke<null>('plugin:window|' + cmd, args).catch(() => undefined);

function ajustarVentana(vista: Vista) {
  if (vista === 'cargando') return;
  ventana('set_decorations', { decorations: true });
  ventana('set_title', { title: vista === 'ajustes' ? 'Quilmark · Settings' : 'Quilmark' });
  if (vista === 'ajustes') ventana('set_size', { width: 1000, height: 760 });
  else ventana('set_size', { width: 840, height: 640 });
}

const raiz = document.documentElement;

function Raiz() {
  const [vista, setVista] = useState<Vista>('cargando');
  const [primeraInstalacion, setPrimeraInstalacion] = useState(false);
  const [pedirTour, setPedirTour] = useState(false);
  const llamadaMaterial = useRef(0);

  useEffect(() => {
    getSettings()
      .then((s) => {
        setTema(s.theme);
        setIdioma(s.language);
        setPrimeraInstalacion(!s.onboarded);
        setVista(s.onboarded ? 'ajustes' : 'bienvenida');
      })
      .catch(() => setVista('ajustes'));
  }, []);

  useEffect(() => ajustarVentana(vista), [vista]);

  // The window material follows the view and the effective theme; only the
  // answer to the latest call counts.
  useEffect(() => {
    raiz.setAttribute('data-settings-glass', 'false');
    const pedir = () => {
      const n = ++llamadaMaterial.current;
      setSettingsMaterial(vista === 'ajustes', raiz.getAttribute('data-tema') === 'oscuro')
        .then((ok) => {
          if (n === llamadaMaterial.current) raiz.setAttribute('data-settings-glass', ok === true ? 'true' : 'false');
        })
        .catch(() => {
          if (n === llamadaMaterial.current) raiz.setAttribute('data-settings-glass', 'false');
        });
    };
    pedir();
    const obs = new MutationObserver(pedir);
    obs.observe(raiz, { attributes: true, attributeFilter: ['data-tema'] });
    return () => obs.disconnect();
  }, [vista]);

  if (vista === 'cargando') return <div class="vista-cargando" />;
  if (vista === 'bienvenida')
    return (
      <div class="settings-shell marco">
        <Bienvenida
          terminar={() => {
            setPedirTour(true);
            setVista('ajustes');
          }}
        />
      </div>
    );
  return (
    <VistaAjustes
      primeraInstalacion={primeraInstalacion}
      pedirTour={pedirTour}
      mostrarBienvenida={() => setVista('bienvenida')}
    />
  );
}

escucharSeccionPedida();
render(<Raiz />, document.getElementById('root')!);
