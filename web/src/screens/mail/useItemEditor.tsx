// The edit state the per-domain reply screens (autoresponders, vacation
// messages) share: the name being edited and the form's values, the save and
// delete requests, and the Edit and Delete buttons of a listed item.
import { useState } from 'preact/hooks';
import { useChangeRequest, type ChangeRequest } from '../../review/change';
import { useDropOnDomainChange } from '../../ui/domain-choice';

// `editing` is the name being edited, null for a new item; `form` starts as
// `blank` and returns to it on reset, after a save and when the domain
// changes (which also drops both reviews). Save posts to `base`, delete to
// `base`/<name>/delete; both reload the listing when applied.
export function useItemEditor<F>(domain: string | null, base: string, reload: () => void, blank: F) {
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<F>(blank);
  const reset = () => {
    setEditing(null);
    setForm(blank);
  };
  const save = useChangeRequest(base, () => {
    reset();
    reload();
  });
  const del = useChangeRequest(base + '/__name__/delete', reload);
  useDropOnDomainChange(domain, [save, del], reset);
  // Starts editing the item `name` with the form values `values`.
  const edit = (name: string, values: F) => {
    save.cancel();
    setEditing(name);
    setForm(values);
  };
  return { editing, form, setForm, reset, save, del, edit };
}

// The actions cell of a listed item: Edit, and Delete through the review of
// `del`; both are named with `label`, the item as its row shows it.
export function EditDeleteCell(props: { del: ChangeRequest; name: string; label: string; onEdit(): void }) {
  return (
    <td class="mail-row-actions">
      <button type="button" aria-label={'Edit ' + props.label} onClick={props.onEdit}>
        Edit
      </button>
      <button
        type="button"
        aria-label={'Delete ' + props.label}
        disabled={props.del.busy}
        onClick={() => props.del.startAt(props.name, {})}
      >
        Delete
      </button>
    </td>
  );
}
