// The prompt after a submission: a one-second flash with a check mark being
// drawn, then the page asks for its own window to be hidden.
import { useEffect } from 'preact/hooks';
import { invoke, useT } from '../../shared/ipc';
import { usePresentar, useSecuencia } from './secuencia';

export const submissionFeedbackEvent = 'quilmark://submission-feedback';
export const duracionMs = 1000;

export function Destello() {
  const t = useT();
  const secuencia = useSecuencia(submissionFeedbackEvent, 'submission_feedback_ready');
  usePresentar(secuencia, 'submission_feedback_present');
  useEffect(() => {
    if (secuencia === 0) return;
    const reloj = setTimeout(() => {
      invoke('submission_feedback_dismiss', { sequence: secuencia }).catch(() => undefined);
    }, duracionMs);
    return () => clearTimeout(reloj);
  }, [secuencia]);

  if (secuencia === 0) return null;
  // Keyed by the sequence: a new prompt is a new element, so its animations start over.
  return (
    <div key={secuencia} class="destello" role="status" aria-live="polite">
      <svg class="destello-marca" width="43" height="43" viewBox="0 0 48 48" fill="none" aria-hidden="true">
        <path d="M11 24.5L20 33L38 15" pathLength={1} />
      </svg>
      <span class="destello-texto">{t('Empezar a organizar')}</span>
    </div>
  );
}
