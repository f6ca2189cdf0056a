// The main window's page. It follows the user's language and theme and shows
// the section the native side asks for with dornavel://settings-shown.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import '../shared/styles.css';
import './main.css';
import { appVersion, getSettings, listen, setIdioma, useT } from '../shared/ipc';
import { setTema } from '../shared/tema';
import { settingsShown } from '../shared/types';

// The section asked for by the native side; heard from the first moment the
// page runs, so an event sent right after loading is never missed.
let seccionPedida = 'ai';
const seguidores = new Set<(s: string) => void>();
listen(settingsShown, (payload) => {
  seccionPedida = payload === 'account' ? 'account' : 'ai';
  for (const f of seguidores) f(seccionPedida);
});

function Main() {
  const t = useT();
  const [section, setSection] = useState<string>(seccionPedida);
  const [version, setVersion] = useState<string>('');
  const [error, setError] = useState<string>('');

  useEffect(() => {
    seguidores.add(setSection);
    setSection(seccionPedida);
    getSettings()
      .then((s) => {
        setIdioma(s.language);
        setTema(s.theme);
      })
      .catch((e) => setError(String(e)));
    appVersion()
      .then(setVersion)
      .catch(() => undefined);
    return () => {
      seguidores.delete(setSection);
    };
  }, []);

  return (
    <div class="settings-shell">
      <main class="main-frame" data-section={section}>
        <h1>{section === 'account' ? t('Mi cuenta') : t('AI 整理')}</h1>
        {error && <p class="error">{t(error)}</p>}
        <span class="version">
          {t('Versión')} {version}
        </span>
      </main>
    </div>
  );
}

render(<Main />, document.getElementById('root')!);
