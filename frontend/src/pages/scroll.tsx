// The small windows around a region. This build draws the red edges of a
// recording region ("?mode=record-edge"); the scrolling-capture modes come
// with the scrolling capture.
import { render } from 'preact';

function Borde() {
  const mode = new URLSearchParams(location.search).get('mode');
  if (mode !== 'record-edge') return null;
  return <div data-mode={mode} style={{ position: 'fixed', inset: 0, background: '#e5484d' }} />;
}

render(<Borde />, document.getElementById('root')!);
