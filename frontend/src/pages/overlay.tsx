// The capture overlay page: one window per display, `?monitor=` its id;
// with `fondo=nativo` the window paints the frozen picture under the page,
// which is then transparent and only lays its marks over it.
import { render } from 'preact';
import '../shared/styles.css';
import './overlay.css';
import { Overlay } from './overlay/Overlay';

const params = new URLSearchParams(location.search);
const monitor = Number(params.get('monitor') ?? 0);
const fondoNativo = params.get('fondo') === 'nativo';
if (fondoNativo) {
  document.documentElement.classList.add('fondo-nativo');
  document.body.classList.remove('fondo-negro');
}

render(<Overlay monitorId={Number.isFinite(monitor) ? monitor : 0} fondoNativo={fondoNativo} />, document.getElementById('root')!);
