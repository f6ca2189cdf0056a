// The collection window's page: the floating bar between the captures of a
// multi-image collection.
import { render } from 'preact';
import '../shared/styles.css';
import './collection.css';
import { PaginaColeccion } from './coleccion/Pagina';

render(<PaginaColeccion />, document.getElementById('root')!);
