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

export const styleCatalog = () => invoke<Catalog>('style_catalog');
export const syncStyles = () => invoke('sync_styles');
export const selectStyle = (id: string) => invoke<string>('select_style', { id });
