// A list of label and value pairs, one row each.
export function Facts(props: { rows: [string, string][] }) {
  return (
    <dl class="dom-facts">
      {props.rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}
