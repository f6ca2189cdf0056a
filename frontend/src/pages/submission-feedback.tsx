// The submission prompt window's page.
import { render } from 'preact';
import './submission-feedback.css';
import { Destello } from './anuncio/Destello';

render(<Destello />, document.getElementById('root')!);
