import { expect, it } from 'vitest';
import { AlturaMenu } from './altura';

it('reports heights of at least 80, rounded up, once per change', () => {
  const a = new AlturaMenu();
  expect(a.medir(79)).toBeNull();
  expect(a.medir(79.5)).toBe(80);
  expect(a.medir(80)).toBeNull();
  expect(a.medir(212.2)).toBe(213);
  expect(a.medir(213)).toBeNull();
  expect(a.medir(80)).toBe(80);
});
