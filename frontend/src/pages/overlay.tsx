// The capture overlay page: one window per display, `?monitor=` its id.
import { render } from 'preact';
import '../shared/styles.css';
import './overlay.css';
import { Overlay } from './overlay/Overlay';

const monitor = Number(new URLSearchParams(location.search).get('monitor') ?? 0);

render(<Overlay monitorId={Number.isFinite(monitor) ? monitor : 0} />, document.getElementById('root')!);
