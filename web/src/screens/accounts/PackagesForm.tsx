// The limits and features form of the package manager: one text field per
// limit (empty for unlimited) and one check box per feature.
import { featureFields, limitFields, ceilingHint, IP_MODES, type FormKind, type LimitsForm } from './packagesLogic';
import { Field } from '../../ui/field';

export function LimitsFeaturesForm(props: {
  kind: FormKind;
  form: LimitsForm;
  onChange: (form: LimitsForm) => void;
  // The acting reseller's own limits, shown as ceilings; none for administrators.
  ceilings?: Record<string, unknown> | null;
  idPrefix: string;
}) {
  const { form, onChange } = props;
  return (
    <>
      <fieldset class="acc-fieldset">
        <legend>Limits</legend>
        <p class="ui-hint">Leave a field empty for unlimited.</p>
        <div class="acc-limits">
          {limitFields(props.kind).map((f) => {
            const id = `${props.idPrefix}-limit-${f.key}`;
            const hint = ceilingHint(props.ceilings, f.key);
            return (
              <Field key={f.key} id={id} label={f.label}>
                <input
                  id={id}
                  type="text"
                  inputMode="decimal"
                  placeholder="unlimited"
                  value={form.limits[f.key] ?? ''}
                  onInput={(e) =>
                    onChange({ ...form, limits: { ...form.limits, [f.key]: (e.target as HTMLInputElement).value } })
                  }
                />
                {(f.unit || hint) && (
                  <span class="ui-hint">
                    {f.unit ?? ''}
                    {hint}
                  </span>
                )}
              </Field>
            );
          })}
        </div>
      </fieldset>
      <fieldset class="acc-fieldset">
        <legend>Features</legend>
        <div class="acc-features">
          {featureFields(props.kind).map((f) => {
            const id = `${props.idPrefix}-feature-${f.key}`;
            return (
              <div class="ui-check" key={f.key}>
                <input
                  id={id}
                  type="checkbox"
                  checked={!!form.features[f.key]}
                  onChange={(e) =>
                    onChange({
                      ...form,
                      features: { ...form.features, [f.key]: (e.target as HTMLInputElement).checked },
                    })
                  }
                />
                <label for={id}>{f.label}</label>
              </div>
            );
          })}
        </div>
      </fieldset>
    </>
  );
}

/** The choice of how a reseller's accounts get their IP address. */
export function IpModeField(props: { id: string; label: string; value: string; onChange: (value: string) => void }) {
  return (
    <Field id={props.id} label={props.label}>
      <select id={props.id} value={props.value} onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}>
        {IP_MODES.map((m) => (
          <option key={m.value} value={m.value}>
            {m.label}
          </option>
        ))}
      </select>
    </Field>
  );
}
