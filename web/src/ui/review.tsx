// The review-and-apply block: the form's Review button, and the panel that
// shows the server's preview of a change with Apply and Cancel.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { OWN_PROCESSOR, refusedTaskOf, type AppliedReply, type ChangeRequest } from '../review/change';
import { useSession } from '../session/store';
import './review.css';
import './ui.css';

/** The note shown after an apply. */
export function doneText(done: AppliedReply): { text: string; backupDir: string } {
  if (done.no_change) return { text: 'Nothing to change.', backupDir: '' };
  const result = done.result;
  const parts: string[] = [];
  if (result?.written?.length) parts.push(`${result.written.length} file(s) written`);
  if (result?.tasks?.length) {
    parts.push(
      done.task_processor === OWN_PROCESSOR
        ? `${result.tasks.length} task(s) handed to ${OWN_PROCESSOR}, which carries them out now`
        : `${result.tasks.length} task(s) queued for DirectAdmin (applied within a minute)`,
    );
  }
  return { text: parts.length ? `Done. ${parts.join(', ')}` : 'Done.', backupDir: result?.backup_dir ?? '' };
}

/**
 * The review of one change request: its error, its result note, the
 * wrapped form while nothing is under review, or the server's preview with
 * "Apply" and "Cancel".
 */
export function ReviewPanel({
  req,
  applyLabel = 'Apply',
  writesFromPreview = false,
  children,
}: {
  req: ChangeRequest;
  applyLabel?: string;
  // For a request that changes nothing (a scan): its dry run's
  // `writes_enabled` decides, not the session's read-only mode.
  writesFromPreview?: boolean;
  children?: ComponentChildren;
}) {
  const { state } = useSession();
  const block = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const latest = useRef(req);
  latest.current = req;
  const open = req.preview !== null && !req.done;

  useEffect(() => {
    if (!open) return;
    const prev = document.activeElement as HTMLElement | null;
    // The form the review was asked from (its Review button or the field
    // Enter was pressed in) stays as it was reviewed: read-only until the
    // review closes. A form the panel wraps is not shown meanwhile.
    const form = prev?.closest('form');
    const inside = (a: Node | null | undefined, b: Node | null | undefined) => !!a && !!b && a.contains(b);
    const frozen = form && !inside(block.current, form) && !inside(form, block.current) ? form : null;
    frozen?.setAttribute('inert', '');
    frozen?.setAttribute('aria-readonly', 'true');
    heading.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || latest.current.busy) return;
      // An Escape in the shell's menus and search closes those, not the review.
      const from = e.target instanceof Element ? e.target : null;
      if (from?.closest('header, nav, [role=menu], [role=dialog]')) return;
      e.preventDefault();
      latest.current.cancel();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      frozen?.removeAttribute('inert');
      frozen?.removeAttribute('aria-readonly');
      // Back to the control that asked for the review, else to the form's
      // Review button when the form came back in its place, else to the
      // result note's button.
      queueMicrotask(() => {
        if (document.activeElement && document.activeElement !== document.body) return;
        const target =
          prev && prev.isConnected && prev !== document.body
            ? prev
            : (block.current?.querySelector<HTMLElement>('button[type=submit]') ??
              block.current?.querySelector<HTMLElement>('button'));
        target?.focus();
      });
    };
  }, [open]);

  return (
    <div class="review-block" ref={block}>
      <p class="visually-hidden" aria-live="polite">
        {open ? announcement(req) : ''}
      </p>
      {body()}
    </div>
  );

  function body() {
    const fromPreview = writesFromPreview ? req.preview?.writes_enabled : undefined;
    const writes = typeof fromPreview === 'boolean' ? fromPreview : (state?.session.writes_enabled ?? true);

    if (req.error && !req.preview) {
      return (
        <div class="review-note review-error" role="alert">
          <span>{req.error}</span>
          <button type="button" onClick={() => req.cancel()}>
            OK
          </button>
        </div>
      );
    }
    if (req.done) {
      const { text, backupDir } = doneText(req.done);
      return (
        <div class="review-note review-done" role="status">
          <span>
            {text}
            {backupDir && (
              <>
                {text.endsWith('.') ? ' ' : '. '}
                Previous versions kept in <code>{backupDir}</code>
              </>
            )}
          </span>
          <button type="button" onClick={() => req.clearDone()}>
            OK
          </button>
        </div>
      );
    }
    if (!req.preview) return <>{children}</>;

    const changes = req.preview.changes ?? [];
    // A set the task processor refuses is refused whole: nothing to apply.
    const refused = refusedTaskOf(req.preview);
    return (
      <section class="review" aria-label="Review">
        <h3 class="review-title" tabIndex={-1} ref={heading}>
          Review: {req.preview.title ?? ''}
        </h3>
        {changes.length === 0 ? (
          <p class="review-empty">Nothing would change.</p>
        ) : (
          <ul class="review-changes">
            {changes.map((c, i) => (
              <li key={i}>
                <span class="review-badge">{c.kind}</span> <code>{c.target}</code>
                {c.new && <span class="review-badge review-new">new</span>}
                {c.why && ` — ${c.why}`}
                {c.diff && <pre class="review-diff">{c.diff}</pre>}
              </li>
            ))}
          </ul>
        )}
        {refused && (
          <p class="review-error" role="alert">
            {`This change cannot be applied: ${refused} (task_processor=zorvik), and a change is applied whole or not at all, so nothing of it is written.`}
          </p>
        )}
        {req.error && (
          <p class="review-error" role="alert">
            {req.error}
          </p>
        )}
        <div class="review-actions">
          <button
            type="button"
            class="primary"
            disabled={req.busy || !writes || changes.length === 0 || refused !== ''}
            title={writes ? undefined : 'Writes are disabled'}
            onClick={() => req.confirm()}
          >
            {req.busy ? 'Applying…' : applyLabel}
          </button>
          <button type="button" disabled={req.busy} onClick={() => req.cancel()}>
            Cancel
          </button>
          {!writes && <span class="review-readonly">read-only mode</span>}
        </div>
      </section>
    );
  }
}

// The review's result in one line, for screen readers; the heading that
// takes the focus names what is reviewed.
function announcement(req: ChangeRequest): string {
  const n = req.preview?.changes?.length ?? 0;
  return n === 0 ? 'Review ready: no changes.' : `Review ready: ${n} change(s).`;
}

/** The submit button of a form whose change goes to review first. */
export function ReviewSubmit(props: { disabled: boolean }) {
  return (
    <div class="ui-actions">
      <button type="submit" class="primary" disabled={props.disabled}>
        Review
      </button>
    </div>
  );
}
