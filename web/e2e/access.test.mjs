// Feature access and sign-in history: the administrator turns ClamAV off for
// bob, and bob then finds the ClamAV screen closed to him; bob reads his
// sign-in history.
import { usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true });

panel.test('the administrator turns a feature off for one account and the account sees it closed', async ({
  page,
  signInAs,
  context,
}) => {
  await signInAs('admin');
  await page.goto('/admin/feature-access');
  await page.getByRole('heading', { name: 'Feature access' }).waitFor();
  const select = page.getByLabel('ClamAV for bob', { exact: true });
  await select.selectOption('off');
  await page.waitForFunction(
    () => document.querySelector('select[aria-label="ClamAV for bob"]')?.value === 'off' &&
      !document.querySelector('select[aria-label="ClamAV for bob"]')?.disabled,
  );
  await page.reload();
  await page.getByLabel('ClamAV for bob', { exact: true }).waitFor();
  if ((await page.getByLabel('ClamAV for bob', { exact: true }).inputValue()) !== 'off') {
    throw new Error('the override was not kept');
  }
  await context.clearCookies();
  await signInAs('bob');
  await page.goto('/user/clamav');
  await page.getByText('ClamAV is not enabled for your account.').waitFor();
  await page.goto('/user/login-history');
  await page.getByRole('heading', { name: 'Login history' }).waitFor();
});
