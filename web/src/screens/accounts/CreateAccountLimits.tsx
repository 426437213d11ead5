// The limits and features form of account creation: one text field per
// limit (empty for unlimited) and one check box per feature, for a user or
// for a reseller (who adds the user count and the reseller switches).
import { useId } from 'preact/hooks';
import { Field } from '../../ui/field';
import { DEFAULT_ON, FEATURE_FIELDS, type FormKind, LIMIT_FIELDS, type LimitsForm } from './packagesLogic';

export type LimitsKind = FormKind;
export type { LimitsForm };

// The limits and features are those of the package form.
export function limitRows(kind: LimitsKind) {
  return LIMIT_FIELDS.filter((r) => kind === 'reseller' || !r.reseller);
}
export function featureRows(kind: LimitsKind) {
  return FEATURE_FIELDS.filter((r) => kind === 'reseller' || !r.reseller);
}

/** A new form: every limit empty (unlimited), the default features on. */
export function emptyLimitsForm(kind: LimitsKind): LimitsForm {
  const limits: Record<string, string> = {};
  const features: Record<string, boolean> = {};
  for (const r of limitRows(kind)) limits[r.key] = '';
  for (const r of featureRows(kind)) features[r.key] = DEFAULT_ON.has(r.key);
  return { limits, features };
}

/** What the form sends: limits trimmed (empty is "unlimited"), features "ON"/"OFF". */
export function limitsPayload(form: LimitsForm): {
  limits: Record<string, string>;
  features: Record<string, string>;
} {
  const limits: Record<string, string> = {};
  const features: Record<string, string> = {};
  for (const [k, v] of Object.entries(form.limits)) limits[k] = v.trim() === '' ? 'unlimited' : v.trim();
  for (const [k, v] of Object.entries(form.features)) features[k] = v ? 'ON' : 'OFF';
  return { limits, features };
}

/** The hint of a limit field: " · max <ceiling>" for a finite ceiling. */
export function ceilingHint(ceiling: unknown): string {
  if (ceiling === undefined || ceiling === null || ceiling === '' || ceiling === 'unlimited') return '';
  return ' · max ' + String(ceiling);
}

export function LimitsFields(props: {
  kind: LimitsKind;
  form: LimitsForm;
  onChange: (form: LimitsForm) => void;
  // The signed-in reseller's own ceilings (none for administrators).
  ceilings?: Record<string, unknown>;
}) {
  const id = useId();
  const { form, onChange } = props;
  return (
    <fieldset class="dom-fieldset">
      <legend>Limits and features</legend>
      <p class="ui-hint">Leave a field empty for unlimited.</p>
      <div class="ui-grid">
        {limitRows(props.kind).map((r) => {
          const hint = ceilingHint(props.ceilings?.[r.key]);
          return (
            <Field
              key={r.key}
              id={`${id}-${r.key}`}
              label={
                <>
                  {r.label}
                  {r.unit ? ` (${r.unit})` : ''}
                  {hint}
                </>
              }
            >
              <input
                id={`${id}-${r.key}`}
                type="text"
                inputMode="decimal"
                placeholder="unlimited"
                value={form.limits[r.key] ?? ''}
                onInput={(e) =>
                  onChange({ ...form, limits: { ...form.limits, [r.key]: (e.currentTarget as HTMLInputElement).value } })
                }
              />
            </Field>
          );
        })}
      </div>
      <div class="ui-grid">
        {featureRows(props.kind).map((r) => (
          <div class="ui-check" key={r.key}>
            <input
              id={`${id}-f-${r.key}`}
              type="checkbox"
              checked={!!form.features[r.key]}
              onChange={(e) =>
                onChange({ ...form, features: { ...form.features, [r.key]: (e.currentTarget as HTMLInputElement).checked } })
              }
            />
            <label for={`${id}-f-${r.key}`}>{r.label}</label>
          </div>
        ))}
      </div>
    </fieldset>
  );
}
