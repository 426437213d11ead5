import { render } from 'preact';
import './styles.css';

function App() {
  return <p>ZorvikPanel</p>;
}

render(<App />, document.getElementById('root')!);
