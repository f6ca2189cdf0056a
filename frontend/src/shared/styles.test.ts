import { describe, expect, it } from 'vitest';
import { estiloIncorporado, nombreElegido } from './styles';

describe('selected style name', () => {
  const tinta = { ...estiloIncorporado, id: 'tinta', name: { 'zh-CN': '水墨', en: 'Ink' } };
  const catalogo = { version: 3, styles: [estiloIncorporado, tinta], client_version: '' };

  it.each([
    ['tinta', 'zh-CN', '水墨'], // the document language's entry
    ['tinta', 'es', 'Ink'], // else English
    ['minimal', 'es', 'Minimalista'],
    ['borrado', 'zh-CN', '极简'], // an id the list lacks: the built-in style
    ['borrado', 'en', 'Minimal'],
  ])('%s in %s reads %s', (id, idioma, nombre) => {
    expect(nombreElegido(catalogo, id, idioma)).toBe(nombre);
  });
});
