// The pinned image's path from the page's query, and its address on the
// asset protocol (each path segment percent-encoded).
export function rutaDeConsulta(search: string): string {
  return new URLSearchParams(search).get('imagen') ?? '';
}

export function urlDeAsset(ruta: string): string {
  if (!ruta) return '';
  return 'asset://localhost' + ruta.split('/').map(encodeURIComponent).join('/');
}
