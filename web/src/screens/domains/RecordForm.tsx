// The "Add record" form of the DNS screens; the caller sends the body it
// builds through its review.
import { useState } from 'preact/hooks';
import { addRecordBody, RECORD_TYPES, VALUE_HINTS, type RecordType } from './logic';
import { ReviewSubmit } from '../../ui/review';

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
      <div class="ui-field">
        <label for={id('type')}>Type</label>
        <select id={id('type')} value={type} onChange={(e) => setType(e.currentTarget.value as RecordType)}>
          {RECORD_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </div>
      <div class="ui-field">
        <label for={id('name')}>Name</label>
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
      </div>
      <div class="ui-field">
        <label for={id('value')}>Value</label>
        <input
          id={id('value')}
          type="text"
          required
          autocomplete="off"
          spellcheck={false}
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        <small class="ui-hint">{VALUE_HINTS[type]}</small>
      </div>
      <div class="ui-field">
        <label for={id('ttl')}>{props.ttlLabel}</label>
        <input
          id={id('ttl')}
          type="number"
          min={0}
          step={1}
          placeholder={props.ttlPlaceholder}
          value={ttl}
          onInput={(e) => setTtl(e.currentTarget.value)}
        />
      </div>
      <ReviewSubmit disabled={props.busy} />
    </form>
  );
}
