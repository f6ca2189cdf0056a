// The capture overlay page: one window per display, `?monitor=` its id; with
// `telon=1` its window hides it behind a curtain (the frozen picture under the
// veil) until it reports its picture painted.
import { render } from 'preact';
import '../shared/styles.css';
import './overlay.css';
import { Overlay } from './overlay/Overlay';

const params = new URLSearchParams(location.search);
const monitor = Number(params.get('monitor') ?? 0);

render(
  <Overlay monitorId={Number.isFinite(monitor) ? monitor : 0} conTelon={params.get('telon') === '1'} />,
  document.getElementById('root')!,
);
