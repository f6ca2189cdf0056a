import { describe, expect, it } from 'vitest';
import { generico, inicial, lineaCuenta, nuevoIntento, segundosRestantes, soloDigitos, textoDeError } from './textos';

describe('account texts', () => {
  it('maps codes to their texts and anything else to the generic text', () => {
    expect(textoDeError('auth_credentials')).toBe('El correo o la contraseña son incorrectos');
    expect(textoDeError('auth_storage')).toBe('No se pudo acceder al llavero del escritorio (Secret Service)');
    expect(textoDeError('正在恢复登录，请稍后再试')).toBe(generico);
    expect(textoDeError('toString')).toBe(generico);
    expect(textoDeError(undefined)).toBe(generico);
  });
  it('counts cooldown seconds up and never below zero', () => {
    expect(segundosRestantes(60_000, 0)).toBe(60);
    expect(segundosRestantes(60_000, 59_001)).toBe(1);
    expect(segundosRestantes(60_000, 61_000)).toBe(0);
  });
  it('keeps only digits of a typed code', () => {
    expect(soloDigitos('12-34 56')).toBe('123456');
  });
  it('makes 32-digit attempt ids, none when the generator fails', () => {
    expect(nuevoIntento()).toMatch(/^[0-9a-f]{32}$/);
    expect(
      nuevoIntento({
        getRandomValues: () => {
          throw new Error('no');
        },
      }),
    ).toBeNull();
  });
  it('names the account', () => {
    expect(lineaCuenta({ id: 'x', address: '', provider: 'google' })).toBe('Cuenta de Google');
    expect(lineaCuenta({ id: 'x', address: '', provider: 'email' })).toBe('Cuenta de correo');
    expect(inicial({ id: 'x', address: 'ñu@x.es', provider: 'email' })).toBe('Ñ');
    expect(inicial({ id: 'x', address: '', provider: 'email' })).toBe('Q');
  });
});
