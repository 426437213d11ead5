// The panel's own task processor: resel sends bob a message through review
// then apply, the processor delivers it, bob's dashboard card shows it new
// and opens it, and the administrator's task queue lists the delivery done.
import assert from 'node:assert/strict';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true, custom: { task_processor: 'zorvik' } });

const button = (page, name) => page.getByRole('button', { name, exact: true });

async function switchTo(context, page, signInAs, user) {
  await context.clearCookies();
  await page.goto('/login');
  await signInAs(user);
}

panel.test('a message is delivered by the task processor and listed as done', async ({ page, context, signInAs }) => {
  await signInAs('resel');
  await page.goto('/reseller/send-message');
  await page.getByLabel('Subject', { exact: true }).fill('Maintenance tonight');
  await page.getByLabel('All my users', { exact: true }).uncheck();
  await page.getByLabel('Usernames (comma or space separated)').fill('bob');
  await page.getByLabel('Message', { exact: true }).fill('The server restarts\nat ten.');
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  await button(page, 'Send').click();
  await page.getByText(/^Done\./).waitFor();

  await switchTo(context, page, signInAs, 'bob');
  await page.goto('/user');
  const card = page.locator('.dash-card', { has: page.getByRole('heading', { name: /Messages/ }) });
  // The processor's wake-up delivers it at once; the dashboard is reloaded
  // until it shows.
  for (let i = 0; i < 20 && !(await card.getByText('1 new', { exact: true }).isVisible()); i++) {
    await page.waitForTimeout(250);
    await page.reload();
  }
  await card.getByText('1 new', { exact: true }).waitFor();
  await card.getByRole('link', { name: 'Maintenance tonight' }).click();
  await page.getByText('at ten.').waitFor();

  await switchTo(context, page, signInAs, 'admin');
  await page.goto('/admin/tasks');
  await page.getByText('ZorvikPanel carries out queued work itself').waitFor();
  await page.getByText(/done notify[\s\S]*requestedby=resel/).waitFor();
  await page.getByText('Nothing waiting.').waitFor();
});
