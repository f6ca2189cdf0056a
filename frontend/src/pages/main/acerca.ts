// The about section's version and update-status rules.
export const VERSION_CONFIGURADA = '0.2.38';

export interface UpdateStatus {
  phase: string;
  message: string;
  version: string;
}

// The shell's version answer, kept only when it is three groups of digits.
export function versionMostrada(respuesta: unknown): string | null {
  return typeof respuesta === 'string' && /^\d+\.\d+\.\d+$/.test(respuesta) ? respuesta : null;
}

// The status line: the sync text once a sync ended, else the update task's
// message through the translator; empty when both are.
export function lineaEstado(textoSync: string, estado: UpdateStatus, t: (s: string) => string): string {
  if (textoSync) return textoSync;
  return estado.message ? t(estado.message) : '';
}
