// Sign-in, the code step, every failure text, sign-out and the guards of the
// address tree.
import assert from 'node:assert/strict';
import { usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true, trustProxy: true, custom: { ip_brutecount: 3 } });

panel.test('the sign-in page renders with the version', async ({ page, server }) => {
  await page.goto('/login');
  await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
  await page.getByText(`Version ${server.version}`).waitFor();
});
