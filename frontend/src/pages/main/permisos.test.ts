import { describe, expect, it } from 'vitest';
import { CLAVE_PERMISOS, ofrecerAviso } from './permisos';

describe('permission prompt offer', () => {
  it('is offered once on a first install and remembered', () => {
    localStorage.clear();
    expect(ofrecerAviso(true, localStorage)).toBe(true);
    expect(localStorage.getItem(CLAVE_PERMISOS)).toBe('1');
    expect(ofrecerAviso(true, localStorage)).toBe(false);
  });
  it('is never offered after the first install', () => {
    localStorage.clear();
    expect(ofrecerAviso(false, localStorage)).toBe(false);
    expect(localStorage.getItem(CLAVE_PERMISOS)).toBeNull();
  });
  it('is offered when storage cannot be used', () => {
    const roto = {
      getItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(ofrecerAviso(true, roto)).toBe(true);
    expect(ofrecerAviso(true, null)).toBe(true);
  });
});
