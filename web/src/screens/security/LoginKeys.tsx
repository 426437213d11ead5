export function LoginKeysScreen(_props: { params?: Record<string, string> }) {
  return <p>Login keys</p>;
}
