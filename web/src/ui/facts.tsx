// A list of label and value pairs, one row each.
import './ui.css';

export function Facts(props: { rows: [string, string][] }) {
  return (
    <dl class="ui-facts">
      {props.rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}
