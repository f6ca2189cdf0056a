// The countdown's value: whole seconds, never negative.
export function leerSegundos(valor: unknown): number {
  const n = typeof valor === 'number' ? valor : typeof valor === 'string' && valor.trim() !== '' ? Number(valor) : NaN;
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.floor(n);
}

export function segundosDeConsulta(search: string): number {
  return leerSegundos(new URLSearchParams(search).get('segundos'));
}
