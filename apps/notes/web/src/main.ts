import './style.css';

// The least page: one element in #root, which the desktop self-test waits for.
const root = document.getElementById('root');
if (root) {
  const main = document.createElement('main');
  main.className = 'notes-start';
  const title = document.createElement('h1');
  title.textContent = 'Velkora Notes';
  main.appendChild(title);
  root.appendChild(main);
}
