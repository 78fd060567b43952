import './styles/global.css';
import { render } from 'preact';
import { App } from './App.jsx';
import { installDocumentHandlers, showWindowWhenPainted } from './startup.js';

installDocumentHandlers();
render(<App />, document.getElementById('app'));
showWindowWhenPainted();
