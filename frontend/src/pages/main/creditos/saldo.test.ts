import { describe, expect, it } from 'vitest';
import { importe, leerSaldo, porcentajeGratis, saldoInicial } from './saldo';

describe('balance record', () => {
  it.each([
    [null, saldoInicial],
    [[1, 2], saldoInicial],
    [42, saldoInicial],
    [{ permanent: 7, extra: true }, { ...saldoInicial, permanent: 7 }],
    [
      { permanent: 3, free_remaining: 0, free_limit: 0, purchases: [{ quantity: 50, created_at: '2026-01-02T03:04:05Z', amount: 149 }, 'x'] },
      { permanent: 3, free_remaining: 0, free_limit: 0, purchases: [{ quantity: 50, created_at: '2026-01-02T03:04:05Z', amount: 149 }] },
    ],
  ])('%j reads with the defaults', (v, quiere) => {
    expect(leerSaldo(v)).toEqual(quiere);
  });

  it.each([
    [20, 20, 100],
    [5, 20, 25],
    [10, 0, 50],
    [30, 20, 100],
    [-1, 20, 0],
  ])('%i of %i fills the bar to %i %', (restante, limite, pct) => {
    expect(porcentajeGratis({ ...saldoInicial, free_remaining: restante, free_limit: limite })).toBe(pct);
  });

  it('shows cents as dollars with two decimals', () => {
    expect(importe(149)).toBe('$1.49');
    expect(importe(2699)).toBe('$26.99');
    expect(importe(100)).toBe('$1.00');
  });
});
