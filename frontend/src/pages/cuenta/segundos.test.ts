import { describe, expect, it } from 'vitest';
import { leerSegundos, segundosDeConsulta } from './segundos';

describe('countdown seconds', () => {
  it.each([
    ['?segundos=3', 3],
    ['?segundos=2.7', 2],
    ['?segundos=-1', 0],
    ['?segundos=abc', 0],
    ['?segundos=', 0],
    ['?segundos=Infinity', 0],
    ['', 0],
  ])('%s starts at %d', (q, n) => {
    expect(segundosDeConsulta(q)).toBe(n);
  });
  it('takes event payloads by the same rule', () => {
    expect(leerSegundos(5)).toBe(5);
    expect(leerSegundos(0)).toBe(0);
    expect(leerSegundos(null)).toBe(0);
    expect(leerSegundos(NaN)).toBe(0);
  });
});
