// Support tickets: bob opens a ticket to his reseller through review then
// apply, resel sees it on the dashboard and answers it with "Reply and
// close", and bob finds the answer and the ticket closed.
import assert from 'node:assert/strict';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true });

const button = (page, name) => page.getByRole('button', { name, exact: true });

async function switchTo(context, page, signInAs, user) {
  await context.clearCookies();
  await page.goto('/login');
  await signInAs(user);
}

panel.test('bob opens a ticket, resel replies and closes it, bob sees it closed', async ({ page, context, signInAs }) => {
  await signInAs('bob');
  await page.goto('/user/tickets/new');
  await page.getByText('Sent to resel.').waitFor();
  await page.getByLabel('Subject', { exact: true }).fill('Site is slow');
  await page.getByLabel('Priority', { exact: true }).selectOption('30');
  await page.getByLabel('Message', { exact: true }).fill('Pages take\nten seconds.');
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText('Review: Open ticket: Site is slow').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  await button(page, 'Open ticket').click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [
    'data/admin/next_ticket.number',
    'data/tickets/000000/001/000.conf',
    'data/tickets/000000/001/000.msg',
    'data/users/bob/tickets.list',
    'data/users/resel/tickets.list',
  ]);
  // The screen moves on to the inbox.
  await page.waitForURL('/user/messages');
  await page.getByRole('link', { name: 'Site is slow' }).waitFor();

  await switchTo(context, page, signInAs, 'resel');
  await page.goto('/reseller');
  const card = page.locator('.dash-card', { has: page.getByRole('heading', { name: /Messages/ }) });
  await card.getByText('1 new', { exact: true }).waitFor();
  await page.goto('/reseller/messages');
  await page.getByText('1 unread').waitFor();
  await page.getByRole('link', { name: 'Site is slow' }).click();
  await page.waitForURL('/reseller/tickets/1');
  await page.getByText('ticket · open · from bob to resel').waitFor();
  await page.getByText('ten seconds.').waitFor();
  await page.getByLabel('Text', { exact: true }).fill('Cache enabled; try again.');
  await button(page, 'Reply and close').click();
  await page.getByText('Review: Reply to ticket #000000001').waitFor();
  await button(page, 'Send reply').click();
  await page.getByText(/^Done\./).waitFor();
  await page.getByText('ticket · closed · from bob to resel').waitFor();

  await switchTo(context, page, signInAs, 'bob');
  await page.goto('/user');
  await card.getByText('1 new', { exact: true }).waitFor();
  await page.goto('/user/tickets/1');
  await page.getByText('ticket · closed · from bob to resel').waitFor();
  await page.getByText('Cache enabled; try again.').waitFor();
});
