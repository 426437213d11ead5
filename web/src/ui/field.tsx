// Form controls every screen shares: a field (label, control, hint, error),
// a check box with its label and a select from a list. Buttons, inputs and
// the rest are plain elements the kit's style sheet (ui.css) styles once.
import { cloneElement, isValidElement, toChildArray, type ComponentChildren, type JSX, type VNode } from 'preact';
import { useId } from 'preact/hooks';
import './ui.css';

const CONTROLS = new Set(['input', 'select', 'textarea']);

// The ids a control is described by: its own, then the hint's and the error's.
function describedBy(...ids: (string | false | null | undefined)[]): string | undefined {
  const list = ids.filter((x): x is string => !!x);
  return list.length ? list.join(' ') : undefined;
}

/**
 * A labelled control. The control is the child element with the field's id,
 * else the first input, select or textarea among the children; it gets the
 * id when it has none, is described by the hint and the error, and is
 * marked invalid while there is an error.
 */
export function Field(props: {
  id?: string;
  label: ComponentChildren;
  hint?: ComponentChildren;
  error?: string | null;
  class?: string;
  children: ComponentChildren;
}) {
  const auto = useId();
  const id = props.id ?? auto;
  const hintId = props.hint ? id + '-hint' : null;
  const errorId = props.error ? id + '-error' : null;
  let wired = false;
  const kids = toChildArray(props.children);
  const isControl = (c: VNode<any>) =>
    c.props.id === id || (props.id === undefined && typeof c.type === 'string' && CONTROLS.has(c.type));
  const target = kids.find((c) => isValidElement(c) && isControl(c as VNode<any>));
  const children = kids.map((c) => {
    if (wired || c !== target) return c;
    wired = true;
    const el = c as VNode<any>;
    return cloneElement(el, {
      id,
      'aria-describedby': describedBy(el.props['aria-describedby'], hintId, errorId),
      'aria-invalid': props.error ? true : el.props['aria-invalid'],
    });
  });
  return (
    <div class={'ui-field' + (props.class ? ' ' + props.class : '')}>
      <label for={id}>{props.label}</label>
      {children}
      {props.hint && (
        <span class="ui-hint" id={hintId!}>
          {props.hint}
        </span>
      )}
      {props.error && (
        <span class="ui-error" id={errorId!}>
          {props.error}
        </span>
      )}
    </div>
  );
}

/** A check box followed by its label; the row is a full touch target. */
export function Check(props: {
  id?: string;
  label: ComponentChildren;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  hint?: ComponentChildren;
  class?: string;
}) {
  const auto = useId();
  const id = props.id ?? auto;
  return (
    <div class={'ui-check' + (props.class ? ' ' + props.class : '')}>
      <input
        id={id}
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        aria-describedby={props.hint ? id + '-hint' : undefined}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
      <label for={id}>{props.label}</label>
      {props.hint && (
        <span class="ui-hint" id={id + '-hint'}>
          {props.hint}
        </span>
      )}
    </div>
  );
}

export type Option = string | { value: string; label: string };

/** A select over a list of values, or of values with their labels. */
export function Select(
  props: Omit<JSX.HTMLAttributes<HTMLSelectElement>, 'onChange' | 'value'> & {
    value: string;
    options: readonly Option[];
    onChange(value: string): void;
  },
) {
  const { options, onChange, value, ...rest } = props;
  return (
    <select {...rest} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      {options.map((o) => {
        const [v, l] = typeof o === 'string' ? [o, o] : [o.value, o.label];
        return (
          <option key={v} value={v}>
            {l}
          </option>
        );
      })}
    </select>
  );
}
