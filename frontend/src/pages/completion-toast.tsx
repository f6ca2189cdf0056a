// The completion notice window's page.
import { render } from 'preact';
import './completion-toast.css';
import { Aviso } from './anuncio/Aviso';

render(<Aviso />, document.getElementById('root')!);
