// When a completion notice goes: four seconds after it is shown, unless the
// pointer or the focus rests on it, then a 160 ms fade; it ends (opened or
// dismissed) once per announcement.
export const esperaMs = 4000;
export const fundidoMs = 160;

export class Despedida {
  private relojes: ReturnType<typeof setTimeout>[] = [];
  private encima = false;
  private terminado = false;

  constructor(
    private readonly alDesvanecer: (saliendo: boolean) => void,
    private readonly alTerminar: (abrir: boolean) => void,
  ) {}

  // A new announcement: `encima` tells whether the pointer already rests on it.
  nueva(encima: boolean) {
    this.limpiar();
    this.terminado = false;
    this.alDesvanecer(false);
    this.encima = encima;
    if (!encima) this.programar();
  }

  programar() {
    this.limpiar();
    if (this.terminado) return;
    this.alDesvanecer(false);
    this.relojes.push(
      setTimeout(() => {
        this.alDesvanecer(true);
        this.relojes.push(setTimeout(() => this.terminar(false), fundidoMs));
      }, esperaMs),
    );
  }

  entrar() {
    this.encima = true;
    this.retener();
  }

  salir() {
    this.encima = false;
    this.programar();
  }

  // Focus on any element of the notice holds it like the pointer does.
  enfocar() {
    this.retener();
  }

  desenfocar(sigueDentro: boolean) {
    if (!sigueDentro && !this.encima) this.programar();
  }

  terminar(abrir: boolean) {
    if (this.terminado) return;
    this.terminado = true;
    this.limpiar();
    this.alTerminar(abrir);
  }

  limpiar() {
    for (const r of this.relojes.splice(0)) clearTimeout(r);
  }

  private retener() {
    this.limpiar();
    this.alDesvanecer(false);
  }
}
