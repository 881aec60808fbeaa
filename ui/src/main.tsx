import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/app.css';
import { App } from './App';
import { currentPlatform } from './lib/platform';

document.documentElement.dataset.os = currentPlatform();
createRoot(document.getElementById('root')!).render(<App />);
