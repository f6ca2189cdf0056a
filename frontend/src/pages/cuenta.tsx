// The countdown window before a delayed capture: the seconds left on a dark
// square, a camera at zero.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../shared/styles.css';
import './cuenta.css';
import { listen } from '../shared/ipc';
import { countdown } from '../shared/types';
import { Icono } from './iconos';
import { leerSegundos, segundosDeConsulta } from './cuenta/segundos';

function Cuenta() {
  const [segundos, setSegundos] = useState(() => segundosDeConsulta(location.search));
  // Every change of the value (a tick or the event) restarts the second, so
  // the event's value is kept in a counter of changes too.
  const [cambio, setCambio] = useState(0);

  useEffect(
    () =>
      listen(countdown, (payload) => {
        setSegundos(leerSegundos(payload));
        setCambio((n) => n + 1);
      }),
    [],
  );

  useEffect(() => {
    if (segundos <= 0) return;
    const id = setTimeout(() => {
      setSegundos((s) => Math.max(0, s - 1));
      setCambio((n) => n + 1);
    }, 1000);
    return () => clearTimeout(id);
  }, [segundos, cambio]);

  return (
    <div class="cuenta" data-segundos={segundos}>
      {segundos > 0 ? <span class="cuenta-cifra">{segundos}</span> : <Icono nombre="camera" tam={72} clase="cuenta-camara" />}
    </div>
  );
}

render(<Cuenta />, document.getElementById('root')!);
