// The application: the sign-in screen, the session guard, and inside a level
// branch the shell of the chosen skin around the screen the address names.
import { useEffect } from 'preact/hooks';
import { navigate, useLocation } from './router';
import { resolveAddress } from './router/tree';
import { useSession } from './session/store';
import { LoginScreen } from './screens/login/Login';
import { Shell } from './shell';
import { resolveScreen } from './modules/registry';
import { Dashboard } from './screens/dashboard/Dashboard';

function Redirect(props: { to: string }) {
  useEffect(() => navigate(props.to, { replace: true }), [props.to]);
  return null;
}

export function App() {
  const path = useLocation();
  const { state, loading } = useSession();
  const r = resolveAddress(path, loading, state, resolveScreen);
  switch (r.kind) {
    case 'login':
      return <LoginScreen />;
    case 'loading':
      return <p class="app-loading">Loading…</p>;
    case 'redirect':
      return <Redirect to={r.to} />;
    case 'dashboard':
      return (
        <Shell>
          <Dashboard />
        </Shell>
      );
    case 'screen': {
      const Screen = r.screen.def.component;
      return (
        <Shell>
          <Screen key={path} params={r.screen.params} />
        </Shell>
      );
    }
  }
}
