// Tabs: a row of tab buttons and the panel of the chosen one. `prefix` keys
// the element ids ("<prefix>-tab-<id>", "<prefix>-panel-<id>").
import type { ComponentChildren } from 'preact';
import './ui.css';

export interface TabDef<T extends string> {
  id: T;
  label: string;
}

export function Tabs<T extends string>(props: {
  prefix: string;
  tabs: readonly TabDef<T>[];
  active: T;
  onSelect: (id: T) => void;
  children?: ComponentChildren;
}) {
  const { prefix, tabs, active } = props;
  return (
    <>
      <div class="ui-tabs" role="tablist">
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`${prefix}-tab-${t.id}`}
            aria-selected={active === t.id}
            aria-controls={`${prefix}-panel-${t.id}`}
            class={active === t.id ? 'ui-tab active' : 'ui-tab'}
            onClick={() => props.onSelect(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`${prefix}-panel-${active}`} aria-labelledby={`${prefix}-tab-${active}`}>
        {props.children}
      </div>
    </>
  );
}
