// The "Add record" form of the DNS screens; the caller sends the body it
// builds through its review.
import { useState } from 'preact/hooks';
import { addRecordBody, RECORD_TYPES, VALUE_HINTS, type RecordType } from './logic';
import { ReviewSubmit } from '../../ui/review';
import { Field } from '../../ui/field';

export function RecordForm(props: {
  idPrefix: string;
  busy: boolean;
  // Texts that differ between the account's and the administrator's form.
  nameHint?: string;
  namePlaceholder?: string;
  ttlLabel: string;
  ttlPlaceholder?: string;
  onSubmit(body: ReturnType<typeof addRecordBody>): void;
}) {
  const [type, setType] = useState<RecordType>('A');
  const [name, setName] = useState('');
  const [value, setValue] = useState('');
  const [ttl, setTtl] = useState('');
  const id = (k: string) => props.idPrefix + '-' + k;

  const submit = (e: Event) => {
    e.preventDefault();
    props.onSubmit(addRecordBody({ type, name, value, ttl }));
  };

  return (
    <form class="ui-form dom-record-form" onSubmit={submit}>
      <Field id={id('type')} label="Type">
        <select id={id('type')} value={type} onChange={(e) => setType(e.currentTarget.value as RecordType)}>
          {RECORD_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </Field>
      <Field id={id('name')} label="Name">
        <input
          id={id('name')}
          type="text"
          autocomplete="off"
          spellcheck={false}
          placeholder={props.namePlaceholder}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        {props.nameHint && <small class="ui-hint">{props.nameHint}</small>}
      </Field>
      <Field id={id('value')} label="Value" hint={VALUE_HINTS[type]}>
        <input
          id={id('value')}
          type="text"
          required
          autocomplete="off"
          spellcheck={false}
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
      </Field>
      <Field id={id('ttl')} label={props.ttlLabel}>
        <input
          id={id('ttl')}
          type="number"
          min={0}
          step={1}
          placeholder={props.ttlPlaceholder}
          value={ttl}
          onInput={(e) => setTtl(e.currentTarget.value)}
        />
      </Field>
      <ReviewSubmit disabled={props.busy} />
    </form>
  );
}
