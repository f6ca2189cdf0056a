import { expect, it } from 'vitest';
import { lineaEstado, versionMostrada } from './acerca';

it('keeps only three-group version answers', () => {
  expect(versionMostrada('1.4.0')).toBe('1.4.0');
  expect(versionMostrada('1.4.0-beta')).toBeNull();
  expect(versionMostrada('1.4')).toBeNull();
  expect(versionMostrada(140)).toBeNull();
});

it('shows the sync text over the update message, and nothing when both are empty', () => {
  const t = (s: string) => `[${s}]`;
  const estado = { phase: 'checking', message: '正在检查更新', version: '' };
  expect(lineaEstado('', estado, t)).toBe('[正在检查更新]');
  expect(lineaEstado('已同步风格版本 7', estado, t)).toBe('已同步风格版本 7');
  expect(lineaEstado('', { ...estado, message: '' }, t)).toBe('');
});
