// One pointer drag held by the pressed element: `mover` for every move,
// then `fin(true)` on release or `fin(false)` when the pointer is cancelled
// or the capture lost. Answers false (nothing started) for other buttons.
export function capturar(e: PointerEvent, mover: (ev: PointerEvent) => void, fin: (ok: boolean) => void): boolean {
  e.stopPropagation();
  if (e.button !== 0) return false;
  e.preventDefault();
  const el = e.currentTarget as HTMLElement;
  try {
    el.setPointerCapture(e.pointerId);
  } catch {
    /* a synthetic pointer: moves still reach the element while over it */
  }
  let hecho = false;
  const acaba = (ok: boolean) => () => {
    if (hecho) return;
    hecho = true;
    el.removeEventListener('pointermove', mover);
    el.removeEventListener('pointerup', suelta);
    el.removeEventListener('pointercancel', corta);
    el.removeEventListener('lostpointercapture', corta);
    fin(ok);
  };
  const suelta = acaba(true);
  const corta = acaba(false);
  el.addEventListener('pointermove', mover);
  el.addEventListener('pointerup', suelta);
  el.addEventListener('pointercancel', corta);
  el.addEventListener('lostpointercapture', corta);
  return true;
}
