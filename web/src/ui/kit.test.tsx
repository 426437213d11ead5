import { useState } from 'preact/hooks';
import { useChangeRequest } from '../review/change';
import { button, mount, posts, root, settle, useScreenRoot } from '../test-utils';
import { Check, Field, Select } from './field';
import { ReviewPanel, ReviewSubmit } from './review';
import { Table } from './table';

useScreenRoot({ session: () => ({ session: { writes_enabled: true } }) });

describe('field', () => {
  const control = () => root.querySelector<HTMLInputElement>('input, select, textarea')!;

  it.each([
    ['neither', {}, undefined, null],
    ['a hint', { hint: 'At most 8' }, 'f-hint', null],
    ['an error', { error: 'Too long' }, 'f-error', 'true'],
    ['both', { hint: 'At most 8', error: 'Too long' }, 'f-hint f-error', 'true'],
  ] as const)('with %s describes the control by them', async (_name, extra, describedBy, invalid) => {
    await mount(
      <Field id="f" label="Name" {...extra}>
        <input id="f" />
      </Field>,
    );
    const label = root.querySelector('label')!;
    expect(label.textContent).toBe('Name');
    expect(label.htmlFor).toBe('f');
    expect(control().getAttribute('aria-describedby')).toBe(describedBy ?? null);
    expect(control().getAttribute('aria-invalid')).toBe(invalid);
    for (const id of describedBy?.split(' ') ?? []) expect(document.getElementById(id)).not.toBeNull();
    if ('error' in extra) expect(document.getElementById('f-error')!.textContent).toBe(extra.error);
  });

  it('gives an id to a control without one and keeps its own description first', async () => {
    await mount(
      <Field label="Notes" hint="Plain text">
        <span>before</span>
        <textarea aria-describedby="elsewhere" />
      </Field>,
    );
    const area = control();
    expect(area.id).not.toBe('');
    expect(root.querySelector('label')!.htmlFor).toBe(area.id);
    expect(area.getAttribute('aria-describedby')).toBe(`elsewhere ${area.id}-hint`);
  });

  it('wires the control with its id among several children', async () => {
    await mount(
      <Field id="pick" label="Type" error="Pick one">
        <input id="other" />
        <select id="pick" />
      </Field>,
    );
    expect(document.getElementById('pick')!.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById('other')!.hasAttribute('aria-invalid')).toBe(false);
  });

  it('check box: its label names it and a click reports the new state', async () => {
    const onChange = vi.fn();
    await mount(<Check label="Keep a copy" checked={false} onChange={onChange} />);
    const input = root.querySelector('input')!;
    expect(input.type).toBe('checkbox');
    expect(root.querySelector('label')!.htmlFor).toBe(input.id);
    await settle(() => input.click());
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('select: options by value and label, the choice reported by value', async () => {
    const onChange = vi.fn();
    await mount(
      <Select id="s" value="b" options={['a', { value: 'b', label: 'Bee' }]} onChange={onChange} />,
    );
    const sel = root.querySelector('select')!;
    expect([...sel.options].map((o) => [o.value, o.textContent])).toEqual([
      ['a', 'a'],
      ['b', 'Bee'],
    ]);
    expect(sel.value).toBe('b');
    await settle(() => {
      sel.value = 'a';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith('a');
  });
});

describe('table', () => {
  it('sits in a scroller of its own that the keyboard can reach', async () => {
    await mount(
      <Table class="wide" aria-label="Things">
        <tbody>
          <tr>
            <td>a</td>
          </tr>
        </tbody>
      </Table>,
    );
    const scroller = root.firstElementChild as HTMLElement;
    expect(scroller.className).toBe('ui-table-scroll');
    expect(scroller.tabIndex).toBe(0);
    const table = scroller.querySelector('table')!;
    expect(table.className).toBe('ui-table wide');
    expect(table.getAttribute('aria-label')).toBe('Things');
  });
});

describe('review block', () => {
  const preview = { dry_run: true, title: 'Save thing', changes: [{ kind: 'write', target: '/a.conf' }] };

  // A form beside its review, and one the review replaces while it is shown.
  function Screen({ wrapped }: { wrapped: boolean }) {
    const [name, setName] = useState('alpha');
    const req = useChangeRequest('/api/thing');
    const form = (
      <form
        onSubmit={(e) => {
          e.preventDefault();
          req.start({ name });
        }}
      >
        <Field id="name" label="Name">
          <input id="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <ReviewSubmit disabled={req.busy} />
      </form>
    );
    return wrapped ? (
      <ReviewPanel req={req} applyLabel="Save">
        {form}
      </ReviewPanel>
    ) : (
      <>
        {form}
        <ReviewPanel req={req} applyLabel="Save" />
      </>
    );
  }

  async function review(wrapped: boolean) {
    posts['/api/thing?dry_run=1'] = () => preview;
    await mount(<Screen wrapped={wrapped} />);
    const submit = button('Review');
    submit.focus();
    await settle(() => submit.click());
  }
  const escape = () =>
    settle(() =>
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
      ),
    );
  const live = () => root.querySelector('[aria-live]')!;

  it.each([false, true])('moves focus to the heading and announces the result (wrapped %s)', async (wrapped) => {
    await review(wrapped);
    const heading = root.querySelector('.review-title')!;
    expect(heading.textContent).toBe('Review: Save thing');
    expect(document.activeElement).toBe(heading);
    expect(live().textContent).toBe('Review ready: 1 change(s).');
  });

  it.each([false, true])('Escape cancels it and gives focus back to Review (wrapped %s)', async (wrapped) => {
    await review(wrapped);
    await escape();
    expect(root.querySelector('.review')).toBeNull();
    expect(live().textContent).toBe('');
    await settle();
    expect(document.activeElement).toBe(button('Review'));
  });

  it('keeps the form beside it read-only until it closes', async () => {
    await review(false);
    const form = root.querySelector('form')!;
    expect(form.hasAttribute('inert')).toBe(true);
    expect(form.getAttribute('aria-readonly')).toBe('true');
    await settle(() => button('Cancel').click());
    expect(form.hasAttribute('inert')).toBe(false);
    expect(form.hasAttribute('aria-readonly')).toBe(false);
  });

  it('leaves an Escape another control took or the shell had, and one while applying', async () => {
    await review(false);
    const taken = (e: Event) => e.preventDefault();
    document.addEventListener('keydown', taken, { capture: true });
    await escape();
    document.removeEventListener('keydown', taken, { capture: true });
    expect(root.querySelector('.review')).not.toBeNull();

    // One pressed in a menu of the shell closes the menu only.
    const menu = document.createElement('nav');
    const item = document.createElement('button');
    menu.append(item);
    document.body.append(menu);
    item.focus();
    await escape();
    menu.remove();
    expect(root.querySelector('.review')).not.toBeNull();

    let finish!: (v: unknown) => void;
    posts['/api/thing'] = () => new Promise((r) => (finish = r));
    await settle(() => button('Save').click());
    await escape();
    expect(root.querySelector('.review')).not.toBeNull();
    await settle(() => finish({ ok: true, result: { written: ['/a.conf'] } }));
    expect(root.textContent).toContain('Done. 1 file(s) written');
  });
});
