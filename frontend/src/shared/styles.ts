// Style-catalog wrappers and the built-in style shown before a catalog arrives.
import { invoke } from './ipc';

export interface Style {
  id: string;
  revision: number;
  name: Record<string, string>;
  single_profile: string;
  multi_profile: string;
  default_ratio: string;
  [k: string]: unknown;
}

export interface Catalog {
  version: unknown;
  styles: Style[];
  client_version: unknown;
}

export const estiloIncorporado: Style = {
  id: 'minimal',
  revision: 1,
  name: { 'zh-CN': '极简', en: 'Minimal', es: 'Minimalista' },
  single_profile: 'single_minimal_v1',
  multi_profile: 'multi_minimal_v1',
  default_ratio: 'auto',
};

// What a style picker shows: the catalog until one arrives, the selected
// style's entry and its name.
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

// The name shown for the selected id: its entry's name, else the built-in style's.
export const nombreElegido = (catalogo: Catalog, id: string, idioma: string) => nombreEstilo(estiloMostrado(catalogo, id), idioma);

export const styleCatalog = () => invoke<Catalog>('style_catalog');
export const syncStyles = () => invoke('sync_styles');
export const selectStyle = (id: string) => invoke<string>('select_style', { id });
