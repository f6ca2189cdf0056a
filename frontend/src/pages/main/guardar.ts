// Saving settings from a page. A page never sends its own copy of the whole
// record: other windows change keys too (the overlay switches `captureFlow`),
// so every save reads the stored record first and applies only the keys this
// page changed. Saves run one after another, so a later save reads what an
// earlier one wrote.
import type { Settings } from '../../shared/types';

export type Parche = Partial<Settings>;

export interface Almacen {
  leer(): Promise<Settings>;
  escribir(settings: Settings, retryShortcuts: boolean): Promise<unknown>;
}

// The keys of `cambios` laid over `fresco`; nothing else of `fresco` changes.
export function aplicarCambios(fresco: Settings, cambios: Parche): Settings {
  const out: Settings = { ...fresco };
  for (const k of Object.keys(cambios) as (keyof Settings)[]) {
    if (cambios[k] !== undefined) (out as unknown as Record<string, unknown>)[k] = cambios[k];
  }
  return out;
}

export function unirParches(parches: Parche[]): Parche {
  return Object.assign({}, ...parches) as Parche;
}

export interface Resultado {
  ok: boolean;
  // The record written (ok) or the stored record read back after a failure
  // (absent when that read failed too).
  guardado?: Settings;
  error?: string;
  errorRelectura?: string;
}

// One save queue per page. `guardar` resolves when its own save has run.
export class ColaAjustes {
  private cola: Promise<unknown> = Promise.resolve();
  private pendientes: Parche[] = [];

  constructor(private almacen: Almacen) {}

  // Patches handed to `guardar` whose saves have not finished yet, in order.
  enCurso(): Parche {
    return unirParches(this.pendientes);
  }

  guardar(parche: Parche, retryShortcuts = false): Promise<Resultado> {
    this.pendientes.push(parche);
    const paso = this.cola.then(() => this.ejecutar(parche, retryShortcuts));
    this.cola = paso.catch(() => undefined);
    return paso;
  }

  private async ejecutar(parche: Parche, retry: boolean): Promise<Resultado> {
    const quitar = () => {
      const i = this.pendientes.indexOf(parche);
      if (i >= 0) this.pendientes.splice(i, 1);
    };
    let fresco: Settings;
    try {
      fresco = await this.almacen.leer();
    } catch (e) {
      quitar();
      return { ok: false, error: String(e) };
    }
    const registro = aplicarCambios(fresco, parche);
    try {
      await this.almacen.escribir(registro, retry);
      quitar();
      return { ok: true, guardado: registro };
    } catch (e) {
      quitar();
      try {
        return { ok: false, error: String(e), guardado: await this.almacen.leer() };
      } catch (e2) {
        return { ok: false, error: String(e), errorRelectura: String(e2) };
      }
    }
  }
}
