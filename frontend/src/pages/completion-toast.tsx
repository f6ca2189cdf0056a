// The completion notice window's page.
import { render } from 'preact';
import './completion-toast.css';
import { Aviso } from './anuncio/Aviso';

// Chinese until the settings' language is applied.
document.documentElement.lang = 'zh-CN';
render(<Aviso />, document.getElementById('root')!);
