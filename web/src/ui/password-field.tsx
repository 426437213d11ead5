// A password input with a Show/Hide toggle and a generator.
import { useId, useState } from 'preact/hooks';
import { generatePassword, type PasswordPolicy } from '../password';
import './ui.css';

export type { PasswordPolicy };

export function policyHint(policy?: PasswordPolicy | null): string {
  if (!policy) return '';
  return (
    `· at least ${policy.MinLength} characters` +
    (policy.Difficult ? ', with upper, lower and digits' : '')
  );
}

export function PasswordField(props: {
  label: string;
  value: string;
  onInput: (value: string) => void;
  // 16 for database users, 14 everywhere else; longer when the policy asks.
  length?: number;
  // What "Generate" meets and the label states.
  policy?: PasswordPolicy | null;
  // What "Generate" meets where the label states no policy.
  generateFor?: PasswordPolicy | null;
}) {
  const id = useId();
  const [shown, setShown] = useState(false);
  const hint = policyHint(props.policy);
  return (
    <div class="ui-field password-field">
      <div class="password-label">
        <label for={id}>{props.label}</label>
        {hint && (
          <span class="ui-hint field-hint" id={id + '-hint'}>
            {' '}
            {hint}
          </span>
        )}
      </div>
      <div class="password-row">
        <input
          id={id}
          type={shown ? 'text' : 'password'}
          autocomplete="new-password"
          value={props.value}
          aria-describedby={hint ? id + '-hint' : undefined}
          onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" onClick={() => setShown(!shown)}>
          {shown ? 'Hide' : 'Show'}
        </button>
        <button
          type="button"
          onClick={() => {
            props.onInput(generatePassword(props.length ?? 14, props.policy ?? props.generateFor));
            setShown(true);
          }}
        >
          Generate
        </button>
      </div>
    </div>
  );
}
