// What the toolbar's AI pickers show: the output ratios and a style's name.
export const proporciones = ['auto', '1:1', '3:4', '4:3', '9:16', '16:9'] as const;

export const esProporcion = (v: unknown): v is string => typeof v === 'string' && (proporciones as readonly string[]).includes(v);

export const textoProporcion = (r: string) => (r === 'auto' ? 'Auto' : r);

// The style rules are shared with the scrolling toolbar.
export { catalogoIncorporado, esCatalogo, estiloMostrado, nombreEstilo } from '../../shared/styles';
