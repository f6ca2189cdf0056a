// What the toolbar's AI pickers show: the output ratios and a style's name.
import { estiloIncorporado, type Catalog, type Style } from '../../shared/styles';

export const proporciones = ['auto', '1:1', '3:4', '4:3', '9:16', '16:9'] as const;

export const esProporcion = (v: unknown): v is string => typeof v === 'string' && (proporciones as readonly string[]).includes(v);

export const textoProporcion = (r: string) => (r === 'auto' ? 'Auto' : r);

export const catalogoIncorporado: Catalog = { version: 0, styles: [estiloIncorporado], client_version: '' };

// The catalog entry with the id, else the built-in style.
export function estiloMostrado(catalogo: Catalog, id: string): Style {
  return catalogo.styles.find((s) => s.id === id) ?? estiloIncorporado;
}

// A style's name in the interface language, else English, else its first one.
export function nombreEstilo(estilo: Style, idioma: string): string {
  const n = estilo.name ?? {};
  return n[idioma] ?? n.en ?? Object.values(n)[0] ?? estilo.id;
}

export function esCatalogo(v: unknown): v is Catalog {
  return typeof v === 'object' && v !== null && Array.isArray((v as Catalog).styles);
}
