// The reply fields an autoresponder and a vacation message share: subject,
// message, format, character set and the reply-once interval.
import { CHARSETS, CONTENT_TYPES, type ReplyFields } from './extrasLogic';
import { Field } from '../../ui/field';

export function ReplyFieldset(props: { idPrefix: string; value: ReplyFields; onChange(c: Partial<ReplyFields>): void }) {
  const { value, onChange } = props;
  const id = (k: string) => props.idPrefix + '-' + k;
  return (
    <>
      <Field id={id('subject')} label="Subject">
        <input
          id={id('subject')}
          type="text"
          autocomplete="off"
          value={value.subject}
          aria-describedby={id('subject-hint')}
          onInput={(e) => onChange({ subject: e.currentTarget.value })}
        />
        <small class="ui-hint" id={id('subject-hint')}>
          The incoming message's subject is appended; empty means "Autoreply".
        </small>
      </Field>
      <Field id={id('message')} label="Message">
        <textarea
          id={id('message')}
          rows={6}
          required
          value={value.message}
          onInput={(e) => onChange({ message: e.currentTarget.value })}
        />
      </Field>
      <Field id={id('type')} label="Format">
        <select id={id('type')} value={value.content_type} onChange={(e) => onChange({ content_type: e.currentTarget.value })}>
          {CONTENT_TYPES.map((t) => (
            <option key={t.value} value={t.value}>
              {t.label}
            </option>
          ))}
        </select>
      </Field>
      <Field id={id('charset')} label="Character set">
        <select id={id('charset')} value={value.charset} onChange={(e) => onChange({ charset: e.currentTarget.value })}>
          {CHARSETS.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </Field>
      <Field id={id('once')} label="Answer one sender at most every">
        <input
          id={id('once')}
          type="text"
          autocomplete="off"
          spellcheck={false}
          placeholder="2d"
          value={value.once_time}
          aria-describedby={id('once-hint')}
          onInput={(e) => onChange({ once_time: e.currentTarget.value })}
        />
        <small class="ui-hint" id={id('once-hint')}>
          Such as 2d or 12h; empty means 2 days.
        </small>
      </Field>
    </>
  );
}
