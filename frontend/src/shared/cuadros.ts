// Runs `f` once, after two animation frames so that what the page rendered
// is painted first, or after `espera` ms when no frames come: a window that
// is not on screen yet draws none, and some wait for `f` to be shown.
// Answers a function that cancels it.
export function dosCuadros(f: () => void, espera = 100): () => void {
  let pendiente = true;
  let id = 0;
  const parar = () => {
    pendiente = false;
    cancelAnimationFrame(id);
    clearTimeout(reloj);
  };
  const una = () => {
    if (!pendiente) return;
    parar();
    f();
  };
  id = requestAnimationFrame(() => {
    id = requestAnimationFrame(una);
  });
  const reloj = setTimeout(una, espera);
  return parar;
}
