// The submission prompt window's page.
import { render } from 'preact';
import './submission-feedback.css';
import { Destello } from './anuncio/Destello';

// Chinese until the settings' language is applied.
document.documentElement.lang = 'zh-CN';
render(<Destello />, document.getElementById('root')!);
