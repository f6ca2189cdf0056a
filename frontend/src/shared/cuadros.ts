// Runs `f` after two animation frames, so that what the page rendered is
// painted first; answers a function that cancels it.
export function dosCuadros(f: () => void): () => void {
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(f);
  });
  return () => cancelAnimationFrame(id);
}
