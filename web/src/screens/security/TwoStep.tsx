export function TwoStepScreen(_props: { params?: Record<string, string> }) {
  return <p>Two-step authentication</p>;
}
