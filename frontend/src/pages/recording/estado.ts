// The recording control page's reading of a RecordingStatus.
export type RecordingPhase =
  | 'preparing'
  | 'starting'
  | 'countdown'
  | 'recording'
  | 'paused'
  | 'finalizing'
  | 'saving'
  | 'saved'
  | 'saveFailed'
  | 'cancelled';

export interface RecordingStatus {
  id: string;
  phase: RecordingPhase;
  elapsedMs: number;
  countdown: number;
  width: number;
  height: number;
  systemAudio?: boolean;
  microphone?: boolean;
  path?: string | null;
  error?: string | null;
}

export const esTerminal = (s: RecordingStatus | null) =>
  !s || s.phase === 'saved' || s.phase === 'saveFailed' || s.phase === 'cancelled';
export const esEspera = (s: RecordingStatus | null) =>
  !s || s.phase === 'starting' || s.phase === 'finalizing' || s.phase === 'saving';
export const esFinal = (s: RecordingStatus | null) => !!s && (s.phase === 'saved' || s.phase === 'saveFailed');

// Minutes and seconds of whole seconds, each at least two digits; minutes
// are not wrapped at 60.
export function tiempo(elapsedMs: number): string {
  const total = Math.floor(Math.max(0, elapsedMs) / 1000);
  const dos = (n: number) => String(n).padStart(2, '0');
  return `${dos(Math.floor(total / 60))}:${dos(total % 60)}`;
}

// The window's height with or without an error line.
export const altoVentana = (conError: boolean) => (conError ? 136 : 88);
