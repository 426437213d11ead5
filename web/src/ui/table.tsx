// A data table. On narrow screens a table wider than its card scrolls
// sideways inside the card; the page itself never does. The scroller takes
// the keyboard focus so it can be scrolled without a pointer.
import type { JSX } from 'preact';
import './ui.css';

export function Table(props: JSX.HTMLAttributes<HTMLTableElement>) {
  const { class: cls, ...rest } = props;
  return (
    <div class="ui-table-scroll" tabIndex={0}>
      <table {...rest} class={'ui-table' + (cls ? ' ' + cls : '')} />
    </div>
  );
}
