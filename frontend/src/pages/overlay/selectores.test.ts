import { describe, expect, it } from 'vitest';
import { estiloIncorporado } from '../../shared/styles';
import { catalogoIncorporado, estiloMostrado, nombreEstilo, textoProporcion } from './selectores';

describe('style picker', () => {
  const tinta = { ...estiloIncorporado, id: 'tinta', name: { fr: 'Encre', en: 'Ink' } };
  const catalogo = { version: 3, styles: [estiloIncorporado, tinta], client_version: '' };

  it('shows the built-in style for an id the catalog lacks', () => {
    expect(estiloMostrado(catalogo, 'tinta')).toBe(tinta);
    expect(estiloMostrado(catalogo, 'desconocido')).toBe(estiloIncorporado);
    expect(estiloMostrado(catalogoIncorporado, 'tinta')).toBe(estiloIncorporado);
  });

  it.each([
    [estiloIncorporado, 'zh-CN', '极简'],
    [estiloIncorporado, 'es', 'Minimalista'],
    [tinta, 'es', 'Ink'],
    [{ ...tinta, name: { fr: 'Encre' } }, 'es', 'Encre'],
  ])('names %o in %s as %s', (s, idioma, nombre) => {
    expect(nombreEstilo(s, idioma)).toBe(nombre);
  });

  it('writes auto as Auto', () => {
    expect(textoProporcion('auto')).toBe('Auto');
    expect(textoProporcion('9:16')).toBe('9:16');
  });
});
