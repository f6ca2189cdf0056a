import { describe, expect, it } from 'vitest';
import { altoVentana, esEspera, esFinal, esTerminal, tiempo, type RecordingStatus } from './estado';

const st = (phase: RecordingStatus['phase']): RecordingStatus => ({
  id: 'a',
  phase,
  elapsedMs: 0,
  countdown: 0,
  width: 2,
  height: 2,
});

describe('recording status reading', () => {
  it('writes minutes and seconds without wrapping the minutes', () => {
    expect(tiempo(3_725_000)).toBe('62:05');
    expect(tiempo(0)).toBe('00:00');
    expect(tiempo(59_999)).toBe('00:59');
  });
  it('derives terminal, waiting and finished phases', () => {
    const rows: [RecordingStatus | null, boolean, boolean, boolean][] = [
      [null, true, true, false],
      [st('preparing'), false, false, false],
      [st('starting'), false, true, false],
      [st('recording'), false, false, false],
      [st('finalizing'), false, true, false],
      [st('saving'), false, true, false],
      [st('saved'), true, false, true],
      [st('saveFailed'), true, false, true],
      [st('cancelled'), true, false, false],
    ];
    for (const [s, terminal, espera, final] of rows) {
      expect([esTerminal(s), esEspera(s), esFinal(s)]).toEqual([terminal, espera, final]);
    }
  });
  it('grows the window for an error', () => {
    expect(altoVentana(true)).toBe(136);
    expect(altoVentana(false)).toBe(88);
  });
});
