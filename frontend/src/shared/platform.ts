// The platform test of the pages. The pages exist in one form only: where a
// page asks this test, it takes the form its design gives for this desktop.
// The key names shown for shortcuts are this platform's (see teclas.ts).
export function esMac(): boolean {
  return true;
}
